/*
 * Decides whether a shared library belongs to this build of the installer, by looking for the
 * build's identity in an ELF note. The check on disk opens the file once and goes from the ELF
 * header to the program headers to the note segments, testing that each range lies inside the file
 * before reading it. The check in memory walks the objects the loader has already mapped and reads
 * their notes there. Both hand the raw notes to the same parser, so a library is judged by one
 * rule before and after loading.
 */
#include "app/LibraryFile.h"

#include "build/BuildIdentity.h"
#include "platform/files/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace LibraryFile {

namespace {

// Notes larger than this are not the build's note and are not read.
constexpr ElfW(Xword) largestNotes = 64 * 1024;

// Each read goes through the one descriptor opened here, so a file put at the same path meanwhile
// cannot mix its bytes into the check.
class File {
public:
    explicit File(const std::string &path) : m_opened(RegularFile::open(QByteArray::fromStdString(path))) {}

    const RegularFile::Opened &opened() const { return m_opened; }

    // Exactly size bytes at offset, or false.
    bool read(void *into, size_t size, off_t offset) const
    {
        auto *bytes = static_cast<char *>(into);
        // pread may give fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; the end of the file (0) counts as failure, and a size of 0
        // succeeds without reading.
        while (size > 0) {
            const ssize_t n = ::pread(m_opened.descriptor.get(), bytes, size, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }

private:
    RegularFile::Opened m_opened;
};

// Whether [offset, offset + size) lies inside a file of fileSize bytes.
bool inside(ElfW(Off) offset, ElfW(Xword) size, ElfW(Off) fileSize)
{
    // Subtracting instead of adding keeps huge values from a damaged header from wrapping round.
    // In a file of 100 bytes, offset 90 with size 10 fits (10 <= 10) and size 11 does not.
    return offset <= fileSize && size <= fileSize - offset;
}

ElfW(Xword) padded(ElfW(Xword) size, ElfW(Xword) alignment)
{
    // Rounds up to a multiple of alignment, which must not be 0: with 4, a size of 5 gives 8,
    // while 8 stays 8 and 0 stays 0.
    return (size + alignment - 1) / alignment * alignment;
}

// Whether the notes hold the build's note with the identity.
bool carries(const std::vector<char> &notes, ElfW(Xword) alignment, std::string_view identity)
{
    const std::string_view owner(BuildIdentity::noteOwner, sizeof BuildIdentity::noteOwner);
    ElfW(Xword) at = 0;
    // The position never passes the end, as each step below is checked first; otherwise this
    // unsigned subtraction would wrap.
    while (notes.size() - at >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes.data() + at, sizeof header);
        at += sizeof header;
        const ElfW(Xword) nameSpace = padded(header.n_namesz, alignment);
        const ElfW(Xword) valueSpace = padded(header.n_descsz, alignment);
        if (nameSpace > notes.size() - at || valueSpace > notes.size() - at - nameSpace)
            return false;
        const std::string_view name(notes.data() + at, header.n_namesz);
        const std::string_view value(notes.data() + at + nameSpace, header.n_descsz);
        // The first note with this owner and type settles the answer. Its value must be the
        // identity and one closing null: an identity of 40 characters needs exactly 41 bytes.
        if (header.n_type == BuildIdentity::noteType && name == owner)
            return value.size() == identity.size() + 1 && value.substr(0, identity.size()) == identity &&
                   value.back() == '\0';
        at += nameSpace + valueSpace;
    }
    return false;
}

bool nativeHeader(const ElfW(Ehdr) &header)
{
    constexpr unsigned char nativeData =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    constexpr unsigned char nativeClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
    // The entry size must match because the program headers are read straight into an array of
    // that struct.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == nativeClass &&
           header.e_ident[EI_DATA] == nativeData && header.e_type == ET_DYN &&
           header.e_phentsize == sizeof(ElfW(Phdr));
}

} // namespace

// Gives nothing when the library fits, otherwise the rest of a sentence whose subject the caller
// supplies.
std::optional<std::string> problem(const std::string &path, std::string_view identity)
{
    const File file(path);
    switch (file.opened().outcome) {
    case RegularFile::Opened::absent:
        return std::string("is missing");
    case RegularFile::Opened::notRegular:
        return std::string("is not a regular file");
    case RegularFile::Opened::failed:
        return std::string("cannot be read: ") + std::strerror(file.opened().error);
    case RegularFile::Opened::opened:
        break;
    }
    const auto size = static_cast<ElfW(Off)>(file.opened().status.st_size);

    ElfW(Ehdr) header;
    if (size < sizeof header || !file.read(&header, sizeof header, 0))
        return std::string("is cut short (no ELF header)");
    if (!nativeHeader(header))
        return std::string("is not a library of this system");
    const ElfW(Xword) headersSize = ElfW(Xword)(header.e_phnum) * sizeof(ElfW(Phdr));
    if (!inside(header.e_phoff, headersSize, size))
        return std::string("is cut short (its program headers end past the file)");

    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!file.read(segments.data(), headersSize, static_cast<off_t>(header.e_phoff)))
        return std::string("cannot be read");
    bool identified = false;
    for (const ElfW(Phdr) &segment : segments) {
        // Comes before the skip below, so segments of every type are checked, even after the
        // identity is found.
        if (!inside(segment.p_offset, segment.p_filesz, size))
            return std::string("is cut short (a segment ends past the file)");
        if (segment.p_type != PT_NOTE || identified || segment.p_filesz > largestNotes)
            continue;
        std::vector<char> notes(segment.p_filesz);
        if (!file.read(notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)))
            return std::string("cannot be read");
        // Any alignment but 8 is taken as 4, which also keeps a p_align of 0 out of the division
        // in padded.
        identified = carries(notes, segment.p_align == 8 ? 8 : 4, identity);
    }
    // An offset of 0 means there is no section table. This stands before the identity's verdict,
    // so a cut file is reported as cut and not as another build's.
    if (header.e_shoff != 0 &&
        !inside(header.e_shoff, ElfW(Xword)(header.e_shnum) * header.e_shentsize, size))
        return std::string("is cut short (its section headers end past the file)");
    if (!identified)
        return std::string("was made by another build of the installer");
    return std::nullopt;
}

// fileName is compared with the last part of each loaded path, so "/opt/a/libb.so" matches
// "libb.so". The first match ends the walk, and a library that is not loaded gives false.
bool loadedCarries(std::string_view fileName, std::string_view identity)
{
    struct Search {
        std::string_view fileName;
        std::string_view identity;
        bool found = false;
    } search{fileName, identity};
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto &search = *static_cast<Search *>(data);
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = name.rfind('/');
            if (name.substr(slash == std::string_view::npos ? 0 : slash + 1) != search.fileName)
                return 0;
            // Mapped whole by the loader: its notes are read in memory.
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE || segment.p_memsz > largestNotes)
                    continue;
                // Segment addresses are relative to where the loader placed the library, so its
                // base is added.
                const auto *start = reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr);
                const std::vector<char> notes(start, start + segment.p_memsz);
                search.found = search.found || carries(notes, segment.p_align == 8 ? 8 : 4, search.identity);
            }
            return 1;
        },
        &search);
    return search.found;
}

} // namespace LibraryFile
