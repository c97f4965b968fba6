/*
 * The record through which a plugin describes itself to the host's plugin
 * handler, in the 32-bit x86 host's layout.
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
