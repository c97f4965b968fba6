/*
 * Kestrawl's fixed sizes: the plugin's arrays, and what the checker, the
 * fuzzers and the tests take as the plugin's limits.  Constants only, so the
 * plugin stays one source file.
 */
#ifndef PLUGINS_KESTRAWL_PLUGIN_LIMITS_H
#define PLUGINS_KESTRAWL_PLUGIN_LIMITS_H

enum {
    MAX_BLOCKED_GUIDS = 1024,
    GUID_FIELD_SIZE = 64,   /* 63 characters and the NUL */
    LINE_BUFFER_SIZE = 256, /* 255 characters of a line and the NUL */
    ID_TEXT_SIZE = 128
};

#endif
