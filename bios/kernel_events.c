/* Events: event control blocks of 28 bytes (class, status, spec, mode,
   handler), as many as the kernel cells say (sixteen from reset, then what
   SYSTEM.CNF or SetConf asks). A handle is 0xF1000000 OR the block's index. */
#include "kernel.h"

typedef struct {
    uint32_t cls;
    uint32_t status;
    uint32_t spec;
    uint32_t mode;
    uint32_t handler;
    uint32_t unused[2];
} Ecb;

#define ECBS ((volatile Ecb *)ob_ecb_base())

/* The block a handle names, or null. */
static volatile Ecb *ecb_of(uint32_t event) {
    if ((event & 0xFFFF0000u) != 0xF1000000u) return 0;
    uint32_t i = event & 0xFFFFu;
    if (i >= ob_ecb_count() || ECBS[i].status == OB_EV_FREE) return 0;
    return &ECBS[i];
}

int ob_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t handler) {
    for (uint32_t i = 0, n = ob_ecb_count(); i < n; ++i) {
        volatile Ecb *e = &ECBS[i];
        if (e->status != OB_EV_FREE) continue;
        e->cls = cls;
        e->spec = spec;
        e->mode = mode;
        e->handler = handler;
        e->status = OB_EV_DISABLED;
        return (int)(0xF1000000u | (uint32_t)i);
    }
    return -1;
}

int ob_close_event(uint32_t event) {
    volatile Ecb *e = ecb_of(event);
    if (e) e->status = OB_EV_FREE;
    return 1;
}

int ob_enable_event(uint32_t event) {
    volatile Ecb *e = ecb_of(event);
    if (e && e->status == OB_EV_DISABLED) e->status = OB_EV_ENABLED;
    return 1;
}

int ob_disable_event(uint32_t event) {
    volatile Ecb *e = ecb_of(event);
    if (e) e->status = OB_EV_DISABLED;
    return 1;
}

/* Ready: consume it (back to enabled) and answer 1; else 0. */
int ob_test_event(uint32_t event) {
    volatile Ecb *e = ecb_of(event);
    if (!e || e->status != OB_EV_READY) return 0;
    e->status = OB_EV_ENABLED;
    return 1;
}

/* Waits until the event is ready (delivered from an interrupt), then
   consumes it. A disabled or free event would never come: 0 at once. */
int ob_wait_event(uint32_t event) {
    volatile Ecb *e = ecb_of(event);
    if (!e) return 0;
    for (;;) {
        uint32_t s = e->status;
        if (s == OB_EV_READY) break;
        if (s != OB_EV_ENABLED) return 0;
    }
    e->status = OB_EV_ENABLED;
    return 1;
}

/* Every enabled block of this class whose spec matches: a handler mode
   block has its handler called, a ready mode block becomes ready. */
int ob_deliver_event(uint32_t cls, uint32_t spec) {
    for (uint32_t i = 0, n = ob_ecb_count(); i < n; ++i) {
        volatile Ecb *e = &ECBS[i];
        if (e->status != OB_EV_ENABLED || e->cls != cls || !(e->spec & spec)) continue;
        if (e->mode == OB_EV_MODE_READY) {
            e->status = OB_EV_READY;
        } else if (e->handler) {
            ((void (*)(void))e->handler)();
        }
    }
    return 0;
}

/* Takes back a delivery that was not consumed yet. */
int ob_undeliver_event(uint32_t cls, uint32_t spec) {
    for (uint32_t i = 0, n = ob_ecb_count(); i < n; ++i) {
        volatile Ecb *e = &ECBS[i];
        if (e->status == OB_EV_READY && e->cls == cls && (e->spec & spec)) e->status = OB_EV_ENABLED;
    }
    return 0;
}
