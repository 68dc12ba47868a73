// make-hostile-plists FOLDER
//
// Writes property lists made to exhaust a reader rather than to be read,
// too large (or too plain to read as bytes) to keep as files:
//   binary-refs-4x12   a binary list whose arrays each refer 4 times to the
//                      next, 12 deep: a few dozen objects, 4^12 values when
//                      expanded into a tree
//   binary-refs-2x22   the same with 2 references, 22 deep
//   xml-160000-attributes
//                      an XML list whose <plist> carries 160,000 attributes
//   xml-attlist-defaults
//                      an XML list whose declarations give every <string>
//                      1,000 default attributes, with 1,000 strings

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A binary list of one dictionary whose one value is the first of depth
// arrays, each referring fanout times to the next; the last refers to a
// string. Object references and offsets are one byte each.
std::string sharedArrays(int fanout, int depth)
{
    std::vector<std::string> objects;
    objects.push_back({char(0xD1), 1, 2});      // dictionary: key 1, value 2
    objects.push_back("\x55Items");             // ASCII string of 5
    for (int level = 0; level < depth; ++level) {
        std::string array(1, char(0xA0 | fanout));
        array.append(size_t(fanout), char(3 + level));
        objects.push_back(array);
    }
    objects.push_back("\x51x");

    std::string out = "bplist00";
    std::vector<uint8_t> offsets;
    for (const std::string &object : objects) {
        offsets.push_back(uint8_t(out.size()));
        out += object;
    }
    const size_t table = out.size();
    out.append(offsets.begin(), offsets.end());
    const auto bigEndian64 = [&out](uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((value >> shift) & 0xFF);
    };
    out.append(6, '\0');
    out += char(1); // offset size
    out += char(1); // reference size
    bigEndian64(objects.size());
    bigEndian64(0); // top object
    bigEndian64(table);
    return out;
}

const char *header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char *dictionary = "<dict><key>CFBundleIdentifier</key><string>com.veltrox.ombrel</string></dict>";

std::string manyAttributes(int count)
{
    std::string out = header;
    out += "<plist version=\"1.0\"";
    for (int i = 0; i < count; ++i)
        out += " a" + std::to_string(i) + "=\"\"";
    out += ">";
    out += dictionary;
    out += "</plist>\n";
    return out;
}

std::string defaultAttributes(int count, int strings)
{
    std::string out = header;
    out += "<!DOCTYPE plist [\n";
    for (int i = 0; i < count; ++i)
        out += "<!ATTLIST string a" + std::to_string(i) + " CDATA \"default\">\n";
    out += "]>\n<plist version=\"1.0\"><dict><key>Items</key><array>";
    for (int i = 0; i < strings; ++i)
        out += "<string>x</string>";
    out += "</array></dict></plist>\n";
    return out;
}

bool write(const std::string &folder, const char *name, const std::string &bytes)
{
    std::ofstream file(folder + '/' + name, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (file.flush())
        return true;
    std::fprintf(stderr, "make-hostile-plists: %s/%s cannot be written\n", folder.c_str(), name);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-hostile-plists FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const bool written = write(folder, "binary-refs-4x12", sharedArrays(4, 12)) &&
                         write(folder, "binary-refs-2x22", sharedArrays(2, 22)) &&
                         write(folder, "xml-160000-attributes", manyAttributes(160000)) &&
                         write(folder, "xml-attlist-defaults", defaultAttributes(1000, 1000));
    return written ? 0 : 1;
}
