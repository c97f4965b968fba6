/*
 * Host types and records shared by every plugin of the server's plugin
 * interface: the boolean, file handles, network addresses and the ban record.
 *
 * The layouts are those of the 32-bit x86 host and are checked below; a
 * plugin built with a different layout would read the host's memory wrongly.
 */
#ifndef PLUGINS_DECLARATIONS_H
#define PLUGINS_DECLARATIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { qfalse = 0, qtrue = 1 } qboolean;

typedef unsigned char byte;

/* 0 means no file. */
typedef int32_t fileHandle_t;

typedef enum {
    NA_BAD = 0,
    NA_BOT = 0, /* shares the value of NA_BAD; nothing has the value 1 */
    NA_LOOPBACK = 2,
    NA_BROADCAST = 3,
    NA_IP = 4,
    NA_IP6 = 5,
    NA_TCP = 6,
    NA_TCP6 = 7,
    NA_MULTICAST6 = 8,
    NA_UNSPEC = 9,
    NA_DOWN = 10
} netadrtype_t;

typedef struct {
    netadrtype_t type;
    int32_t scope_id;
    uint16_t port;
    uint16_t pad;
    int32_t sock;
    union {
        byte ip[4];
        byte ipx[10];
        byte ip6[16];
    };
} netadr_t;

/* What the host knows of a player when it asks whether the player is banned.
 * Byte-packed: the 64-bit and 32-bit fields are not naturally aligned. */
#pragma pack(push, 1)
typedef struct {
    char playername[33];
    uint64_t steamid;
    uint64_t playerid;
    netadr_t adr;
    char adminname[33];
    uint64_t adminsteamid;
    char message[1024];
    int32_t expire; /* time_t of the 32-bit host */
    uint32_t duration;
    int32_t created; /* time_t of the 32-bit host */
} baninfo_t;
#pragma pack(pop)

#ifdef __cplusplus
}
#define PLUGIN_STATIC_ASSERT static_assert
#else
#define PLUGIN_STATIC_ASSERT _Static_assert
#endif

#include <stddef.h>

PLUGIN_STATIC_ASSERT(sizeof(qboolean) == 4, "qboolean is 32-bit");
PLUGIN_STATIC_ASSERT(sizeof(fileHandle_t) == 4, "fileHandle_t is 32-bit");
PLUGIN_STATIC_ASSERT(sizeof(netadrtype_t) == 4, "netadrtype_t is 32-bit");

PLUGIN_STATIC_ASSERT(sizeof(netadr_t) == 32, "netadr_t layout");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, type) == 0, "netadr_t.type");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, scope_id) == 4, "netadr_t.scope_id");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, port) == 8, "netadr_t.port");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, pad) == 10, "netadr_t.pad");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, sock) == 12, "netadr_t.sock");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, ip) == 16, "netadr_t.ip");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, ipx) == 16, "netadr_t.ipx");
PLUGIN_STATIC_ASSERT(offsetof(netadr_t, ip6) == 16, "netadr_t.ip6");

PLUGIN_STATIC_ASSERT(sizeof(baninfo_t) == 1158, "baninfo_t layout");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, playername) == 0, "baninfo_t.playername");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, steamid) == 33, "baninfo_t.steamid");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, playerid) == 41, "baninfo_t.playerid");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, adr) == 49, "baninfo_t.adr");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, adminname) == 81, "baninfo_t.adminname");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, adminsteamid) == 114, "baninfo_t.adminsteamid");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, message) == 122, "baninfo_t.message");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, expire) == 1146, "baninfo_t.expire");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, duration) == 1150, "baninfo_t.duration");
PLUGIN_STATIC_ASSERT(offsetof(baninfo_t, created) == 1154, "baninfo_t.created");

#endif /* PLUGINS_DECLARATIONS_H */
