/*
 * Loads GIO with dlopen and fills one table of function pointers, which callers reach through
 * library(). The outcome of the first call, table or null, stays in a static and is handed to
 * later callers, so a failed load is not tried again. One null check by the caller covers the
 * whole table.
 */
#include "platform/system/Gio.h"

#include <dlfcn.h>

namespace Gio {

namespace {

// F is deduced from the field passed in, so the symbol takes the signature GIO's header declares;
// nothing checks that the name and the field belong together.
template <typename F>
bool resolve(void *handle, const char *name, F &call)
{
    call = reinterpret_cast<F>(dlsym(handle, name));
    return call != nullptr;
}

} // namespace

const Library *library()
{
    static const Library *loaded = []() -> const Library * {
        // Kept loaded for the rest of the run: GIO cannot be unloaded.
        void *handle = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static Library calls;
        // The chain stops at the first missing symbol and leaves the later fields null, so a
        // partly filled table must not be handed out.
        const bool all = resolve(handle, "g_get_user_data_dir", calls.get_user_data_dir) &&
                         resolve(handle, "g_error_free", calls.error_free) &&
                         resolve(handle, "g_object_unref", calls.object_unref) &&
                         resolve(handle, "g_signal_connect_data", calls.signal_connect_data) &&
                         resolve(handle, "g_signal_handler_disconnect", calls.signal_handler_disconnect) &&
                         resolve(handle, "g_vfs_get_local", calls.vfs_get_local) &&
                         resolve(handle, "g_vfs_get_file_for_path", calls.vfs_get_file_for_path) &&
                         resolve(handle, "g_file_trash", calls.file_trash) &&
                         resolve(handle, "g_settings_schema_source_get_default",
                                 calls.settings_schema_source_get_default) &&
                         resolve(handle, "g_settings_schema_source_lookup", calls.settings_schema_source_lookup) &&
                         resolve(handle, "g_settings_schema_has_key", calls.settings_schema_has_key) &&
                         resolve(handle, "g_settings_schema_unref", calls.settings_schema_unref) &&
                         resolve(handle, "g_settings_new", calls.settings_new) &&
                         resolve(handle, "g_settings_get_boolean", calls.settings_get_boolean);
        return all ? &calls : nullptr;
    }();
    return loaded;
}

} // namespace Gio
