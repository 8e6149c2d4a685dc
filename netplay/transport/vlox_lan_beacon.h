#pragma once
// LAN beacon: a lobby host broadcasts "VLOXBC1" announcements of its private
// game endpoint once a second; listeners keep the last 32 ids heard and find
// an id's endpoint while it was heard within five seconds. Single-threaded
// per object.
#include <cstddef>
#include <cstdint>

#include "netplay/transport/vlox_platform.h"

constexpr uint16_t kVLoxLanBeaconPort = 48777;
constexpr int kVLoxLanBeaconRows = 32;

struct VLoxLanBeaconEntry {
    char id[40];  // empty: a free row
    char endpoint[64];
    char extra[64];
    uint64_t last_seen_ms;
};

struct VLoxLanBeacon {
    VLoxSocket socket;
    uint16_t port;
    int publisher;
    char own_id[40];
    char own_endpoint[64];
    char own_extra[64];
    uint64_t next_send_ms;  // 0: at once
    VLoxLanBeaconEntry table[kVLoxLanBeaconRows];
    int count;
};

// 1 when text is "a.b.c.d:port" with nothing after the port, port 1..65535,
// and the address in 10/8, 172.16/12 or 192.168/16.
int vlox_lan_beacon_endpoint_valid(const char *endpoint);

int vlox_lan_beacon_publish_open(VLoxLanBeacon **out, uint16_t port);
// -1 (and the announcement cleared) unless a publisher with a non-empty id
// and a valid endpoint; extra null reads empty.
int vlox_lan_beacon_publish_set(VLoxLanBeacon *beacon, const char *id, const char *endpoint, const char *extra);
int vlox_lan_beacon_publish_tick(VLoxLanBeacon *beacon);
int vlox_lan_beacon_listen_open(VLoxLanBeacon **out, uint16_t port);
// The number of announcements accepted in this call.
int vlox_lan_beacon_listen_pump(VLoxLanBeacon *beacon);
// 1 and out = the endpoint of `id` heard within 5,000 ms, else 0.
int vlox_lan_beacon_lookup(const VLoxLanBeacon *beacon, const char *id, char *out, size_t size);
void vlox_lan_beacon_close(VLoxLanBeacon **beacon);
