#pragma once
// Shared by the resolver's units only: the stages of ModPackageManager::resolve.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/packages/mod_package.h"
#include "mods/resolve/mod_resolution.h"

namespace PSXTovrelV4::resolve_stage {

// "main_exe", "disc_raw", "disc_user".
const char *target_name(ModPatchTarget target);
// "<target>:0x<x>-0x<x+1>", the name of one conflicting byte.
std::string overlap_resource(ModPatchTarget target, uint64_t position);
// The text whose SHA-256 identifies a valid plan.
std::string canonical_resolution(const std::vector<const ModPackage *> &packages,
                                 const std::map<std::string, ModSelection> &selections, const ModResolution &plan,
                                 const std::string &disc_sha256);
// The same text without its first line (the source disc's).
std::string canonical_plan_lines(const std::vector<const ModPackage *> &packages,
                                 const std::map<std::string, ModSelection> &selections, const ModResolution &plan);

// Appends the records of one active package (derived discs, writes, overlays,
// plug-ins, resources) and the problems found to the plan.
void build_package(ModResolution &plan, const ModPackage &package, const ModSelection &selection,
                   const ModBuiltinResolverContext &context);
// The plan-wide checks: one derived disc, one owner per plug-in, writes and
// overlays that agree byte by byte; each conflict drops the later record.
void check_plan(ModResolution &plan);
// Without errors: ok, with what its fingerprint is made of. Otherwise
// emptied down to its errors and diagnostics.
void finish_plan(ModResolution &plan, const std::map<std::string, ModSelection> &selections,
                 const ModDiscSha256 &disc_sha256);

}  // namespace PSXTovrelV4::resolve_stage
