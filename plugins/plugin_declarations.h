/*
 * The host's plugin interface: the record through which a plugin describes
 * itself to the host's plugin handler, in the 32-bit x86 host's layout, and
 * the entry points the host calls.
 */
#ifndef PLUGINS_PLUGIN_DECLARATIONS_H
#define PLUGINS_PLUGIN_DECLARATIONS_H

#include <stdint.h>

#include "declarations.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The plugin handler version this header describes. */
#define PLUGIN_HANDLER_VERSION_MAJOR 4
#define PLUGIN_HANDLER_VERSION_MINOR 0

typedef struct {
    int32_t major;
    int32_t minor;
} version_t;

typedef struct {
    version_t handlerVersion; /* the handler version the plugin was built for */
    version_t pluginVersion;
    char fullName[64];
    char shortDescription[128];
    char longDescription[1024];
} pluginInfo_t;

/*
 * The three entry points the host finds by name in every plugin.  A plugin
 * defines each of them under exactly this name and type; including this
 * header makes the compiler hold its definitions to these.  They are marked
 * for export here, so a plugin built with -fvisibility=hidden exports these
 * three and nothing else of its own.
 */
#if defined(__GNUC__) || defined(__clang__)
#define PLUGIN_ENTRY_POINT __attribute__((visibility("default")))
#else
#define PLUGIN_ENTRY_POINT
#endif

/* Asks the plugin to describe itself; it may come at any time, before or
 * after OnInit, and more than once.
 *   info: the host's record, zeroed; the plugin fills the versions and the
 *         NUL-terminated fullName and shortDescription, within their sizes,
 *         and must not keep the pointer past the call. */
PLUGIN_ENTRY_POINT void OnInfoRequest(pluginInfo_t *info);

/* Starts the plugin, once it is loaded and has described itself; the host
 * may call it again, and the plugin then starts afresh.  Returns 0 when the
 * plugin started; any other value makes the host drop it. */
PLUGIN_ENTRY_POINT int32_t OnInit(void);

/* Asks whether a player is banned, before the player loads the map.
 *   baninfo: the host's record of the player, only to be read, and only
 *            during the call.
 *   message: the host's reason buffer of len bytes.  Any write to it refuses
 *            the player, and what it holds up to its NUL is the reason the
 *            player is shown: keep a NUL within len.  Leave it untouched to
 *            allow the player.  Never write past len bytes.
 *   len:     the size of message in bytes, at least 1. */
PLUGIN_ENTRY_POINT void OnPlayerGetBanStatus(baninfo_t *baninfo, char *message, int32_t len);

#ifdef __cplusplus
}
#endif

PLUGIN_STATIC_ASSERT(sizeof(version_t) == 8, "version_t layout");
PLUGIN_STATIC_ASSERT(offsetof(version_t, major) == 0, "version_t.major");
PLUGIN_STATIC_ASSERT(offsetof(version_t, minor) == 4, "version_t.minor");

PLUGIN_STATIC_ASSERT(sizeof(pluginInfo_t) == 1232, "pluginInfo_t layout");
PLUGIN_STATIC_ASSERT(offsetof(pluginInfo_t, handlerVersion) == 0, "pluginInfo_t.handlerVersion");
PLUGIN_STATIC_ASSERT(offsetof(pluginInfo_t, pluginVersion) == 8, "pluginInfo_t.pluginVersion");
PLUGIN_STATIC_ASSERT(offsetof(pluginInfo_t, fullName) == 16, "pluginInfo_t.fullName");
PLUGIN_STATIC_ASSERT(offsetof(pluginInfo_t, shortDescription) == 80,
                     "pluginInfo_t.shortDescription");
PLUGIN_STATIC_ASSERT(offsetof(pluginInfo_t, longDescription) == 208,
                     "pluginInfo_t.longDescription");

#endif /* PLUGINS_PLUGIN_DECLARATIONS_H */
