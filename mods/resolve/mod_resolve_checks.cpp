// ModPackageManager::resolve, last stage: packages know nothing of each other,
// so the plan must prove that no two owners claim the same thing differently.
// Agreement is judged byte by byte; exact duplicates merge silently; a
// conflict drops the later record and names the first byte in dispute.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "mods/packages/mod_files.h"
#include "mods/resolve/mod_resolve_internal.h"

namespace PSXTovrelV4::resolve_stage {

namespace {

using Write = ModResolution::Write;
using Field = Write::Field;

// Reports a conflict twice: as a line in errors, which makes finish_plan reject the whole plan,
// and as a diagnostic that keeps both owners and the resource apart. Plug-ins, writes and overlays
// can all be passed, since it reads no more than package_id and feature_id from them.
template <typename New, typename Kept>
void conflict(ModResolution &plan, const New &added, const Kept &kept, const std::string &how,
              const std::string &resource) {
    const std::string message =
        added.package_id + "/" + added.feature_id + how + resource + " with " + kept.package_id + "/" + kept.feature_id;
    plan.errors.push_back(message);
    plan.diagnostics.push_back(
        {message, resource, added.package_id, added.feature_id, kept.package_id, kept.feature_id});
}

// A write either replaces its whole guard with as many bytes or lists fields inside it; mixing
// both is refused. The checks below index expected by position without a bounds test and rely on
// this.
bool well_shaped(const Write &w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty()) return false;
    uint64_t end = 0;
    for (const Field &f : w.fields) {
        // Fields must rise without overlapping and stay inside the guard. With 8 expected bytes
        // and a first field of 3 bytes at 2, end becomes 5: a next field at 4 is refused, and one
        // at 5 may hold at most 3 bytes. The offset is compared with the size first, because the
        // unsigned subtraction after it would otherwise wrap.
        if (f.bytes.empty() || f.offset < end || f.offset > w.expected.size() ||
            f.bytes.size() > w.expected.size() - f.offset)
            return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// The runs a write changes, as absolute positions and their new bytes.
std::vector<Field> owned_runs(const Write &w) {
    if (w.fields.empty()) return {{w.offset, w.replacement}};
    std::vector<Field> runs;
    for (const Field &f : w.fields) runs.push_back({w.offset + f.offset, f.bytes});
    return runs;
}

uint8_t expected_at(const Write &w, uint64_t x) { return w.expected[x - w.offset]; }
uint8_t run_byte(const Field &run, uint64_t x) { return run.bytes[x - run.offset]; }

// Compares content and ignores the owners, so two packages that ask for the same patch are merged.
// The target is not compared either: write_agrees takes its candidates from an index kept per
// target.
bool same_write(const Write &a, const Write &b) {
    if (a.offset != b.offset || a.expected != b.expected || a.replacement != b.replacement ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); i++)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// The first byte where the two guards disagree over their shared range.
std::optional<uint64_t> guard_conflict(const Write &e, const Write &w) {
    const uint64_t from = std::max(e.offset, w.offset);
    const uint64_t to = std::min(e.offset + e.expected.size(), w.offset + w.expected.size());
    // Guards that do not meet give from >= to, so the loop does not run and they count as
    // agreeing.
    for (uint64_t x = from; x < to; x++)
        if (expected_at(e, x) != expected_at(w, x)) return x;
    return std::nullopt;
}

// The first byte both change where they expect or write different values.
std::optional<uint64_t> change_conflict(const Write &e, const Write &w) {
    const std::vector<Field> w_runs = owned_runs(w);
    for (const Field &a : owned_runs(e)) {
        for (const Field &b : w_runs) {
            const uint64_t from = std::max(a.offset, b.offset);
            const uint64_t to = std::min(a.offset + a.bytes.size(), b.offset + b.bytes.size());
            // Runs lie inside their own guards, so expected_at stays in range. Runs of 4 bytes at
            // 100 and at 102 share 102 and 103; two writes that put the same values there agree
            // although their runs differ.
            for (uint64_t x = from; x < to; x++)
                if (expected_at(e, x) != expected_at(w, x) || run_byte(a, x) != run_byte(b, x)) return x;
        }
    }
    return std::nullopt;
}

void check_plugins(ModResolution &plan) {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &p : plan.plugins) {
        const ModResolution::Plugin *same = nullptr;
        for (const ModResolution::Plugin &k : kept)
            if (!same && k.plugin_id == p.plugin_id) same = &k;
        // An owner that lists its plug-in twice loses the second record without an error. The
        // pointer into kept stays valid because kept grows only when nothing was found.
        if (!same)
            kept.push_back(std::move(p));
        else if (same->package_id != p.package_id || same->feature_id != p.feature_id)
            conflict(plan, p, *same, " collides at ", "plugin:" + p.plugin_id);
    }
    plan.plugins = std::move(kept);
}

// The kept writes by target and offset, so that a write or overlay is held
// only against the kept writes whose guarded bytes it meets: comparing each
// with every kept write took minutes for a package of 50,000 patches.
class WriteIndex {
public:
    // Holds a reference, not a copy: the vector must outlive the index, and a write must be in it
    // before add is called with its position.
    explicit WriteIndex(const std::vector<Write> &kept) : kept_(kept) {}

    void add(size_t kept_index) {
        const Write &w = kept_[kept_index];
        Space &space = spaces_[w.target];
        space.by_offset.emplace(w.offset, kept_index);
        space.longest = std::max<uint64_t>(space.longest, w.expected.size());
    }
    // The kept writes (their indexes, in the order they were kept) whose
    // guarded bytes meet [from, to).
    std::vector<size_t> meeting(ModPatchTarget target, uint64_t from, uint64_t to) const {
        std::vector<size_t> out;
        const auto space = spaces_.find(target);
        if (space == spaces_.end() || to <= from) return out;
        // A write that starts before the range can still reach into it, so the search begins early
        // enough for the longest guard. With longest 8 and from 100 it begins at 93: a guard of 8
        // bytes there ends at 101 and meets the range, while one at 92 ends at 100 and does not.
        const uint64_t lowest = from >= space->second.longest ? from - space->second.longest + 1 : 0;
        const auto &by_offset = space->second.by_offset;
        for (auto it = by_offset.lower_bound(lowest); it != by_offset.end() && it->first < to; ++it) {
            const Write &e = kept_[it->second];
            if (e.offset + e.expected.size() > from) out.push_back(it->second);
        }
        // The map yields offset order. Sorting restores the order of keeping, so a conflict names
        // the earliest kept owner.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    struct Space {
        std::multimap<uint64_t, size_t> by_offset;
        uint64_t longest = 0;
    };
    const std::vector<Write> &kept_;
    std::map<ModPatchTarget, Space> spaces_;
};

// Whether `w` may join the kept writes; a conflict is reported. Kept writes
// whose bytes `w` does not meet can neither equal it nor conflict with it.
bool write_agrees(ModResolution &plan, const std::vector<Write> &kept, const WriteIndex &index, const Write &w) {
    for (const size_t i : index.meeting(w.target, w.offset, w.offset + w.expected.size())) {
        const Write &e = kept[i];
        // Kept writes already agree with one another, so a duplicate of one of them cannot be
        // reported as a conflict with another before its twin is reached.
        if (same_write(e, w)) return false;
        if (const auto x = guard_conflict(e, w)) {
            conflict(plan, w, e, " has an incompatible guard at ", overlap_resource(w.target, *x));
            return false;
        }
        if (const auto x = change_conflict(e, w)) {
            conflict(plan, w, e, " collides at ", overlap_resource(w.target, *x));
            return false;
        }
    }
    return true;
}

void check_writes(ModResolution &plan) {
    std::vector<Write> kept;
    kept.reserve(plan.writes.size());
    WriteIndex index(kept);
    for (Write &w : plan.writes) {
        if (!well_shaped(w)) {
            plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
            continue;
        }
        if (!write_agrees(plan, kept, index, w)) continue;
        // This must come before add, which reads the offset and guard size out of kept.
        kept.push_back(std::move(w));
        index.add(kept.size() - 1);
    }
    plan.writes = std::move(kept);
}

// The first position of [from, to) where the two overlays' bytes differ.
std::optional<uint64_t> payload_difference(const ModResolution::Overlay &a, const ModResolution::Overlay &b,
                                           uint64_t from, uint64_t to) {
    const uint8_t *pa = a.payload.data() + (from - a.offset), *pb = b.payload.data() + (from - b.offset);
    if (std::memcmp(pa, pb, to - from) == 0) return std::nullopt;
    // The loop has no end test; it stops inside the range because memcmp has found a difference
    // there.
    uint64_t x = 0;
    while (pa[x] == pb[x]) x++;
    return from + x;
}

bool overlay_agrees(ModResolution &plan, const WriteIndex &writes, const std::vector<ModResolution::Overlay> &kept,
                    const ModResolution::Overlay &o) {
    const uint64_t o_end = o.offset + o.payload.size();
    for (const size_t i : writes.meeting(o.target, o.offset, o_end)) {
        const Write &w = plan.writes[i];
        // Only the bytes a write changes count. An overlay may differ from the rest of the guard,
        // because patch_pass checks the guards first and copies the overlays last.
        for (const Field &run : owned_runs(w)) {
            const uint64_t from = std::max(run.offset, o.offset);
            const uint64_t to = std::min<uint64_t>(run.offset + run.bytes.size(), o_end);
            for (uint64_t x = from; x < to; x++) {
                if (run_byte(run, x) == o.payload[x - o.offset]) continue;
                conflict(plan, o, w, " collides at ", overlap_resource(o.target, x));
                return false;
            }
        }
    }
    for (const ModResolution::Overlay &k : kept) {
        const uint64_t k_end = k.offset + k.payload.size();
        if (k.target != o.target || k.offset >= o_end || o.offset >= k_end) continue;
        // The hash is part of the identity: equal payloads with different expected_sha256 are no
        // duplicates and, having no differing byte, are both kept.
        if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256) return false;
        if (const auto x = payload_difference(k, o, std::max(k.offset, o.offset), std::min(k_end, o_end))) {
            conflict(plan, o, k, " collides at ", overlap_resource(o.target, *x));
            return false;
        }
    }
    return true;
}

void check_overlays(ModResolution &plan) {
    // Its entries are positions in plan.writes, where overlay_agrees looks them up, so plan.writes
    // must not change before the loop ends.
    WriteIndex writes(plan.writes);
    for (size_t i = 0; i < plan.writes.size(); i++) writes.add(i);
    std::vector<ModResolution::Overlay> kept;
    for (ModResolution::Overlay &o : plan.overlays)
        if (overlay_agrees(plan, writes, kept, o)) kept.push_back(std::move(o));
    plan.overlays = std::move(kept);
}

}  // namespace

void check_plan(ModResolution &plan) {
    // This adds an error but no diagnostic and does not trim the list; the error is enough to make
    // finish_plan reject the plan.
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const ModResolution::DerivedDisc &d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }
    check_plugins(plan);
    // Must precede the overlays, which are compared with the writes that are left in the plan
    // here.
    check_writes(plan);
    check_overlays(plan);
}

void finish_plan(ModResolution &plan, const std::map<std::string, ModSelection> &selections,
                 const ModDiscSha256 &disc_sha256) {
    // The list also holds what build_package reported, so one problem in one package discards the
    // records of all of them.
    if (plan.errors.empty()) {
        plan.source_disc = disc_sha256;
        plan.canonical_lines = canonical_plan_lines(plan.packages, selections, plan);
        plan.ok = true;
        return;
    }
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

}  // namespace PSXTovrelV4::resolve_stage
