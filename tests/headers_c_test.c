/* The host's plugin headers compiled as C, as a plugin written in C would
 * include them; their layout checks run here too.  Building this is the test. */
#include "function_declarations.h"
#include "plugin_declarations.h"

/* Each service's type as the host defines it, so a changed prototype fails
 * the build here. */
static void (*const printService)(const char *, ...) = Plugin_Printf;
static int32_t (*const readLineService)(void *, int32_t, fileHandle_t) = Plugin_FS_ReadLine;
static void (*const renderService)(uint64_t, char *, int32_t) = Plugin_SteamIDToString;

int HeadersCompileAsC(void)
{
    pluginInfo_t info = {
        {PLUGIN_HANDLER_VERSION_MAJOR, PLUGIN_HANDLER_VERSION_MINOR}, {1, 0}, "", "", ""};
    return info.handlerVersion.major + (int)sizeof(baninfo_t) + (printService != 0) +
           (readLineService != 0) + (renderService != 0);
}
