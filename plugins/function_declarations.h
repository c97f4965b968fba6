/*
 * The services the host exports to plugins.  A plugin leaves these undefined;
 * the dynamic loader resolves them against the host when the plugin is loaded.
 */
#ifndef PLUGINS_FUNCTION_DECLARATIONS_H
#define PLUGINS_FUNCTION_DECLARATIONS_H

#include <stdint.h>

#include "declarations.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define PLUGIN_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PLUGIN_PRINTF_LIKE(fmt, args)
#endif

/* Console output; the formatted text goes to the console as it is. */
void Plugin_Printf(const char *fmt, ...) PLUGIN_PRINTF_LIKE(1, 2);
void Plugin_PrintError(const char *fmt, ...) PLUGIN_PRINTF_LIKE(1, 2);

/* Opens a file of the server's file system for reading.  Always stores a
 * handle through fp: 0 when the file cannot be opened. */
int32_t Plugin_FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp);

/* Reads one line into buffer, NUL-terminated within len.  Returns 0 at end
 * of file, -1 on a read error and any other value when a line was read. */
int32_t Plugin_FS_ReadLine(void *buffer, int32_t len, fileHandle_t f);

qboolean Plugin_FS_FCloseFile(fileHandle_t f);

/* Renders a 64-bit player ID as text, NUL-terminated within bufferlen. */
void Plugin_SteamIDToString(uint64_t steamid, char *buffer, int32_t bufferlen);

#ifdef __cplusplus
}
#endif

#endif /* PLUGINS_FUNCTION_DECLARATIONS_H */
