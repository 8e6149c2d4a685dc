#pragma once
// The devices that run on the guest clock, in the order the device service
// advances them. Cycle accounting walks this table to step every device and to
// find the next device event; the idle skip asks it for the next interrupt the
// guest could observe. A new timed device is one more row here.
//
// The walk is unrolled at compile time, so each row costs a direct call.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "devices/sio/sio.h"
#include "disc/cdrom/cdrom.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"

struct PsxMachineDevice {
    const char *name;
    // Steps the device by guest cycles already added to psx_cycle_count.
    void (*advance)(uint32_t cycles);
    // Cycles until the device next needs service; 0xFFFFFFFF = none, 0 counts as 1.
    uint32_t (*cycles_to_event)();
    // Cycles until an interrupt enabled in `i_mask` that the guest would see.
    uint32_t (*cycles_to_irq)(uint32_t i_mask);
    // Null: the service asks cycles_to_event at every look (a cheap answer).
    // Otherwise true while the answer only shrinks by the cycles advanced
    // until an event, a register access or a host call changes the device, so
    // the service may keep it as a cycle number until then.
    int (*distance_steady)();
    // Null, or the advance by cycles that end before the kept next event: the
    // same effect as `advance` there, without its checks.
    void (*advance_quiet)(uint32_t cycles);
    // Null when no other row's advance moves this device; otherwise true while
    // one may, and its registers' accesses then take a full service.
    int (*moved_by_others)();
    // Whether distance_steady and advance_quiet are set, known from the row's
    // declaration: with null-pointer sanitizing, GCC does not treat a
    // function's address compared with null as a constant expression.
    bool has_distance_steady;
    bool has_advance_quiet;
};

// One row; the optional hooks are given as functions or nullptr.
template <class Steady, class Quiet, class Moved = std::nullptr_t>
constexpr PsxMachineDevice psx_device_row(const char *name, void (*advance)(uint32_t), uint32_t (*cycles_to_event)(),
                                          uint32_t (*cycles_to_irq)(uint32_t), Steady distance_steady,
                                          Quiet advance_quiet, Moved moved_by_others = nullptr) {
    return {name,
            advance,
            cycles_to_event,
            cycles_to_irq,
            distance_steady,
            advance_quiet,
            moved_by_others,
            !std::is_null_pointer_v<Steady>,
            !std::is_null_pointer_v<Quiet>};
}

inline constexpr uint32_t kPsxNoDeviceEvent = 0xFFFFFFFFu;
inline constexpr uint32_t kPsxSpuIrqLine = 9;

// An interrupt distance as the readers outside the service ask it: a read of
// the row's state (psx_device_row_read). The service's own looks, at every
// step, ask cycles_to_event unchecked.
template <uint32_t Row, uint32_t (*Distance)(uint32_t)>
inline uint32_t psx_row_irq_distance(uint32_t i_mask) {
    psx_device_row_read(Row);
    return Distance(i_mask);
}
inline uint32_t psx_vblank_irq_distance(uint32_t) { return interrupts_cycles_to_vblank(); }
inline uint32_t psx_spu_sample_irq_distance(uint32_t i_mask) {
    return (i_mask >> kPsxSpuIrqLine) & 1 ? psx_spu_sample_event_cycles_to_next() : kPsxNoDeviceEvent;
}

inline constexpr PsxMachineDevice kPsxMachineDevices[] = {
    // Between its events the port's advance only counts down: it is its own quiet form.
    psx_device_row(
        "sio", sio_advance, [] { return sio_cycles_to_irq(kPsxNoDeviceEvent); },
        psx_row_irq_distance<kPsxRowSio, sio_cycles_to_irq>, sio_distance_steady, sio_advance),
    psx_device_row(
        "cdrom", cdrom_advance, [] { return cdrom_cycles_to_irq(kPsxNoDeviceEvent); },
        psx_row_irq_distance<kPsxRowCdrom, cdrom_cycles_to_irq>, cdrom_distance_steady, cdrom_advance_quiet,
        dma_moves_data),
    // The same for DMA (waits and delayed completions); the drive feeds its
    // CD-ROM channel while that is engaged.
    psx_device_row("dma", dma_advance, dma_cycles_to_internal_event, dma_cycles_to_deliverable_irq, dma_distance_steady,
                   dma_advance, dma_cdrom_channel_engaged),
    psx_device_row(
        "timers", timers_advance, [] { return timers_cycles_to_irq(kPsxNoDeviceEvent); },
        psx_row_irq_distance<kPsxRowTimers, timers_cycles_to_irq>, nullptr, nullptr),
    // VBlank lives in the interrupt controller's time base; it is always observable.
    psx_device_row("vblank", interrupts_advance_cycles, interrupts_cycles_to_vblank,
                   psx_row_irq_distance<kPsxRowVblank, psx_vblank_irq_distance>, nullptr, nullptr),
    // The SPU sample boundary: serviced after every step, seen only with IRQ 9 enabled.
    psx_device_row(
        "spu sample", [](uint32_t) { psx_spu_sample_event_service(); }, psx_spu_sample_event_cycles_to_next,
        psx_row_irq_distance<kPsxRowSpuSample, psx_spu_sample_irq_distance>, nullptr, nullptr),
};

inline constexpr std::size_t kPsxMachineDeviceCount = std::size(kPsxMachineDevices);
static_assert(kPsxRowsAll == (1u << kPsxMachineDeviceCount) - 1, "one row bit per device");

// Calls f(row) for every row, in table order.
template <class F>
inline void psx_machine_for_each_device(F &&f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f(kPsxMachineDevices[I]), ...); }
    (std::make_index_sequence<kPsxMachineDeviceCount>{});
}

// Calls f(row, index) for every row, in table order; the index is a constant.
template <class F>
inline void psx_machine_for_each_device_indexed(F &&f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(kPsxMachineDevices[I], std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<kPsxMachineDeviceCount>{});
}
