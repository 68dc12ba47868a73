#pragma once
// GIO, loaded when it is first used rather than with the program: the
// desktop's settings and the Trash are asked for after the window's first
// frame, and loading GIO (with the six libraries it pulls in) at start cost
// every launch its share before anything showed.
//
// GIO first: its headers use "signals" as a plain name, which Qt makes a
// keyword. Include this before any Qt header.
#include <gio/gio.h>

namespace Gio {

// The calls the program makes, resolved from the loaded library.
struct Library {
    decltype(&g_get_user_data_dir) get_user_data_dir;
    decltype(&g_error_free) error_free;
    decltype(&g_object_unref) object_unref;
    decltype(&g_signal_connect_data) signal_connect_data;
    decltype(&g_signal_handler_disconnect) signal_handler_disconnect;
    decltype(&g_vfs_get_local) vfs_get_local;
    decltype(&g_vfs_get_file_for_path) vfs_get_file_for_path;
    decltype(&g_file_trash) file_trash;
    decltype(&g_settings_schema_source_get_default) settings_schema_source_get_default;
    decltype(&g_settings_schema_source_lookup) settings_schema_source_lookup;
    decltype(&g_settings_schema_has_key) settings_schema_has_key;
    decltype(&g_settings_schema_unref) settings_schema_unref;
    decltype(&g_settings_new) settings_new;
    decltype(&g_settings_get_boolean) settings_get_boolean;
};

// The library, loaded on the first call from any thread; null when it cannot
// be loaded or lacks a call, and then the caller does without it.
const Library *library();

} // namespace Gio
