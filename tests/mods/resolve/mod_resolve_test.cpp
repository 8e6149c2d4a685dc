// The resolver over small in-memory catalogs: active packages and their
// checks, the records each package contributes, the canonical text, and the
// plan-wide conflict checks.
#include <gtest/gtest.h>

#include "mods/packages/mod_files.h"
#include "mods/packages/mod_limits.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/resolve/mod_resolve_internal.h"
#include "mods/runtime/mod_registry.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

// Parentheses matter: this is 64 copies of 'd', the length of a SHA-256 in hex, where braces would
// make a two-character string.
const std::string DISC(64, 'd');

// The base that tests vary: it targets any game, and its one feature is on by default, so the
// package is active without a selection.
ModPackage package(const std::string &id, const std::string &version = "1.0.0") {
    ModPackage p;
    p.id = id;
    p.version = version;
    p.name = id;
    p.targets = {{"*", "", ""}};
    ModFeature f;
    f.id = "f";
    f.name = "F";
    f.default_enabled = true;
    p.features = {f};
    return p;
}

ModPackage legacy(const std::string &id) {
    ModPackage p = package(id);
    p.features[0].id = "legacy";
    p.features[0].default_enabled = false;
    p.features[0].legacy = true;
    return p;
}

// The default is kept as text, the same form in which set_value() stores a choice.
ModOption int_mod_option(const std::string &id, int64_t min, int64_t max, int64_t def,
                         const std::string &feature = "f") {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = id;
    o.kind = MOD_OPTION_INTEGER;
    o.min = min;
    o.max = max;
    o.default_value = std::to_string(def);
    return o;
}

// The target is left as ModPatch sets it; tests of disc patches change it afterwards.
ModPatch literal(uint64_t address, ModBytes expected, ModBytes replace, const std::string &feature = "f") {
    ModPatch p;
    p.feature = feature;
    p.offset = static_cast<int64_t>(address);
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

// The new bytes are not given here: the option's value is encoded over a copy of the guard, `at`
// bytes in, and the bytes around it stay as the guard has them.
ModPatch value(uint64_t address, ModBytes expected, const std::string &option, ModValueEncoding enc, int64_t at = 0) {
    ModPatch p = literal(address, std::move(expected), {});
    p.replace_from_option = option;
    p.replace_from_encoding = enc;
    p.replace_from_offset = at;
    return p;
}

class ModResolve : public psx_test::TempDirTest {
protected:
    ModPackageManager catalog{};
    // Stores a copy, so a test that edits its package must add it again. The same id and version
    // replace the earlier copy; another version would sit beside it.
    void add(const ModPackage &p) { catalog.packages[p.id][p.version] = p; }
    // Creates the selection and feature entries when they are absent. It leaves the feature's
    // on/off choice alone, so default_enabled still decides that.
    void set_value(const std::string &id, const std::string &option, const std::string &v,
                   const std::string &feature = "f") {
        catalog.selections[id].features[feature].values[option] = v;
    }
    ModResolution resolve() { return catalog.resolve("quelt", "", DISC); }
    // An overlay of feature "f" whose payload file `name` (in the test's
    // folder) is written with `bytes`.
    ModOverlay payload_overlay(const char *name, const ModBytes &bytes, ModPatchTarget target, uint64_t offset = 0) {
        psx_test::write_file(dir() / name, bytes);
        ModOverlay o;
        o.feature = "f";
        o.target = target;
        o.offset = int64_t(offset);
        o.path = dir() / name;
        // Hash and size come from the bytes in memory, not from the file, so rewriting the file
        // later makes the payload differ from its record.
        o.sha256 = fingerprint_text(bytes.data(), bytes.size());
        o.size = bytes.size();
        return o;
    }
    // Joining the whole list lets one comparison check the wording, the number and the order of
    // the errors.
    static std::string errors(const ModResolution &r) {
        std::string out;
        for (const std::string &e : r.errors) out += e + "\n";
        return out;
    }
};

TEST_F(ModResolve, EmptyCatalogIsAValidEmptyPlan) {
    const ModResolution r = resolve();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.packages.empty() && r.writes.empty() && r.errors.empty());
    const std::string text = "source_disc=" + DISC + "\n";
    // The expected side is hashed with the project's own fingerprint_text, so this pins the
    // canonical text; the fixed digest below pins the hash as well.
    EXPECT_EQ(r.fingerprint(), fingerprint_text(text.data(), text.size()));
    // Computed independently (Python's hashlib) for "source_disc=\n".
    EXPECT_EQ(catalog.resolve("quelt", "", "").fingerprint(),
              "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

// One catalog breaks seven rules at once. The resolver must collect all of them in a fixed order:
// targets and missing versions first, then dependencies and conflicts, then each package's own
// records.
TEST_F(ModResolve, ActivePackagesAndTheirChecks) {
    ModPackage a = package("a"), b = package("b", "2.1.0"), off = package("off");
    // The caret range admits only major version 1, so b 2.1.0 is present yet does not satisfy it.
    // A package that is absent altogether gets a different message.
    a.dependencies = {{"b", "^1.0.0"}, {"missing", "*"}};
    a.conflicts = {"b"};
    off.features[0].default_enabled = false;
    off.targets = {{"other-game", "", ""}};  // silent: every feature is off
    ModPackage disc_only = package("disc-only");
    // The game matches but the disc hash is 64 times 'e' while the test resolves for 'd', so this
    // target fails on the disc alone.
    disc_only.targets = {{"quelt", "", std::string(64, 'e')}};
    ModPackage builtin = package("builtin");
    builtin.resolver = "builtin:nothing-registered";
    ModPackage bad_value = package("bad-value");
    bad_value.options = {int_mod_option("n", 0, 3, 0)};
    for (const ModPackage &p : {a, b, off, disc_only, builtin, bad_value}) add(p);
    add(package("gone", "1.0.0"));
    catalog.selections["gone"].version = "0.9.0";  // removed: not replaced by 1.0.0
    set_value("bad-value", "n", "7");

    const ModResolution r = resolve();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(errors(r),
              "package does not target this game/image: disc-only\n"
              "selected package/version is not installed: gone\n"
              "a requires b ^1.0.0\n"
              "a requires enabled package missing\n"
              "a conflicts with b\n"
              "bad-value/f: invalid value for n\n"
              "builtin: built-in resolver is unavailable: nothing-registered\n");
    EXPECT_TRUE(r.packages.empty());
    // An accepted empty plan also has no packages, as the test before this shows, but it does have
    // a fingerprint; a refused one has none.
    EXPECT_TRUE(r.fingerprint().empty());
}

// The chain is a needs z, z needs b. Order by id would give a, b, z, while each package must
// follow what it depends on, which gives b, z, a.
TEST_F(ModResolve, DependencyOrderAndCycles) {
    ModPackage a = package("a"), b = package("b"), z = package("z");
    a.dependencies = {{"z", "*"}};
    z.dependencies = {{"b", ">=1.0.0"}};
    for (const ModPackage &p : {a, b, z}) add(p);
    ModResolution r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    // ASSERT rather than EXPECT, since the lines after it index the vector.
    ASSERT_EQ(r.packages.size(), 3u);
    EXPECT_EQ(r.packages[0]->id, "b");
    EXPECT_EQ(r.packages[1]->id, "z");
    EXPECT_EQ(r.packages[2]->id, "a");

    // Closes the loop a, z, b, a. The error names one member of the cycle, not the whole path.
    b.dependencies = {{"a", "*"}};
    add(b);
    r = resolve();
    EXPECT_EQ(errors(r), "dependency cycle includes a\n");
}

// Six patches share one package so that the write count shows which of them are dropped. At first
// only "v" and "addr" change bytes; the others either sit at an omitted default or would write the
// stock byte.
TEST_F(ModResolve, ValuePatchesEncodeTheirOption) {
    ModPackage p = package("p");
    // The range of "wide" passes a u8 at both ends, which lets the last loop choose values that
    // are valid for the option and still fail to encode.
    p.options = {int_mod_option("v", 0, 65535, 300), int_mod_option("addr", 0, 4294967295, 300),
                 int_mod_option("same", 0, 255, 0), int_mod_option("dflt", 0, 255, 1),
                 int_mod_option("wide", -5, 100000, 0)};
    p.patches = {
        value(0x80010000, {0, 0, 0, 0}, "v", ModValueEncoding::u16le, 2),
        // lui $4,0x1; ori $4,$4,0x2
        value(0x80020000, {0x01, 0x00, 0x04, 0x3c, 0x02, 0x00, 0x84, 0x34}, "addr", ModValueEncoding::mips_lui_ori_u32),
        value(0x80030000, {0}, "same", ModValueEncoding::u8), value(0x80040000, {0}, "same", ModValueEncoding::u8),
        value(0x80050000, {0}, "dflt", ModValueEncoding::u8), value(0x80060000, {0}, "wide", ModValueEncoding::u8)};
    p.patches[3].omit_when_default = true;  // value 0 is the default: no write
    p.patches[4].omit_when_default = true;
    add(p);
    set_value("p", "same", "0");

    ModResolution r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    ASSERT_EQ(r.writes.size(), 2u);  // the "wide" patch writes its stock 0
    // 300 is 0x012C, stored low byte first as 2C 01. It lands at offset 2, so the first two bytes
    // are the guard's own zeros.
    EXPECT_EQ(r.writes[0].replacement, (ModBytes{0x00, 0x00, 0x2C, 0x01}));
    // The value is split over the two immediates: high half 0x0000 in bytes 0 and 1, low half
    // 0x012C in bytes 4 and 5. The opcode and register bytes are kept from the guard.
    EXPECT_EQ(r.writes[1].replacement, (ModBytes{0x00, 0x00, 0x04, 0x3c, 0x2C, 0x01, 0x84, 0x34}));

    set_value("p", "addr", "2147610624");  // 0x8001F000
    set_value("p", "dflt", "0");           // not the default, same bytes: a guard-only write
    r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    ASSERT_EQ(r.writes.size(), 3u);
    // 0x8001F000 splits into 0x8001 and 0xF000. ori zero-extends its immediate, so the high half
    // needs no carry even though the low half has its top bit set.
    EXPECT_EQ(r.writes[1].replacement, (ModBytes{0x01, 0x80, 0x04, 0x3c, 0x00, 0xF0, 0x84, 0x34}));
    // The write is kept although it changes nothing, so its guard still takes part in the plan.
    EXPECT_EQ(r.writes[2].replacement, r.writes[2].expected);
    EXPECT_EQ(r.writes[2].offset, 0x80050000u);

    // Values the option allows but the encoding cannot hold.
    for (const char *bad : {"256", "-1"}) {
        set_value("p", "wide", bad);
        r = resolve();
        // The message is the encoder's, not "invalid value for wide": both values lie within -5 to
        // 100000 and pass the range check first.
        EXPECT_EQ(errors(r), "p/f: could not encode replace_from option wide\n") << bad;
    }
}

TEST_F(ModResolve, SparsePatchesOrdersAndPredicates) {
    ModPackage p = package("p");
    p.options = {int_mod_option("n", 0, 255, 7)};
    ModPatch sparse = literal(2048, {0, 0, 0, 0}, {});
    sparse.target = ModPatchTarget::disc_user;
    // Listed out of order, offset 2 before 0, to show that the plan sorts fields. The second has
    // no bytes of its own and takes them from option n.
    sparse.fields = {{2, {0xFF}, "", ModValueEncoding::u8, 0}, {0, {}, "n", ModValueEncoding::u8, 0}};
    ModPatch stock = sparse;  // every field writes what is there already
    stock.offset = 4096;
    stock.fields = {{1, {0x00}, "", ModValueEncoding::u8, 0}};
    ModPatch late = literal(0x80000010, {1}, {2});
    late.order = 5;
    ModPatch early = literal(0x80000020, {1}, {3});
    early.order = -1;
    ModPatch gated = literal(0x80000030, {1}, {4});
    gated.has_when_integer = true;
    gated.when_integer_option = "n";
    gated.when_integer_op = ModIntegerPredicateOp::gt;
    // The comparison is strict and n defaults to 7, so the patch is left out until n is raised.
    gated.when_integer_value = 7;
    p.patches = {sparse, stock, late, early, gated};
    add(p);

    ModResolution r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    // Of five patches, the gated one and the one that only repeats stock bytes are gone.
    ASSERT_EQ(r.writes.size(), 3u);
    // By order number (-1, then the 0s in manifest order, then 5); the
    // sparse patch over stock bytes only made nothing.
    EXPECT_EQ(r.writes[0].offset, 0x80000020u);
    EXPECT_EQ(r.writes[1].offset, 2048u);
    ASSERT_EQ(r.writes[1].fields.size(), 2u);
    EXPECT_EQ(r.writes[1].fields[0].offset, 0u);
    EXPECT_EQ(r.writes[1].fields[0].bytes, ModBytes{7});
    EXPECT_EQ(r.writes[1].fields[1].offset, 2u);
    EXPECT_EQ(r.writes[2].offset, 0x80000010u);

    set_value("p", "n", "8");  // when_integer n > 7 now holds
    r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    ASSERT_EQ(r.writes.size(), 4u);
    // The gated patch has no order number of its own, so it counts as 0: after the sparse patch,
    // which is listed earlier, and before the one ordered 5.
    EXPECT_EQ(r.writes[2].offset, 0x80000030u);
}

TEST_F(ModResolve, OverlaysPluginsResourcesAndDerivedDiscs) {
    const ModBytes payload = {1, 2, 3};
    ModPackage p = package("p");
    const ModOverlay o = payload_overlay("payload.bin", payload, ModPatchTarget::disc_user, 100);
    ModOverlay when_off = o;  // wants feature "x" of "other" off: other is not active
    when_off.offset = 200;
    when_off.has_when_feature = true;
    when_off.when_feature_package = "other";
    when_off.when_feature_id = "x";
    p.overlays = {o, when_off};
    // A plugin with nothing but a vblank callback must count as available too.
    ASSERT_TRUE(mod_register_vblank_plugin("test.resolve-vblank-only", [] {}));
    p.plugins = {{"f", "test.resolve-vblank-only", {}, 0}};
    ModResource art;
    art.feature = "f";
    art.id = "art";
    art.label = "Art";
    ModResource needed = art;
    // The two resources differ only in `required`. Neither "art" nor its lack of a path is an
    // error, so the plan ends up with one resource.
    needed.id = "needed";
    needed.required = true;
    p.resources = {art, needed};
    add(p);
    // The test creates no such file: the resolver passes the chosen path on without needing it to
    // exist.
    catalog.selections["p"].features["f"].resources["needed"] = "/x/needed.png";

    ModResolution r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    ASSERT_EQ(r.overlays.size(), 2u);
    EXPECT_EQ(r.overlays[0].payload, payload);
    ASSERT_EQ(r.plugins.size(), 1u);
    ASSERT_EQ(r.resources.size(), 1u);
    EXPECT_EQ(r.resources[0].path, fs::path("/x/needed.png"));

    // The length is still 3, so the size cannot give the change away; only the hash does. Both
    // overlays name this file, hence two identical errors below.
    psx_test::write_file(dir() / "payload.bin", {1, 2, 4});
    p.plugins.push_back({"f", "test.never-registered", {}, 1});
    add(p);
    catalog.selections["p"].features["f"].resources.clear();
    r = resolve();
    EXPECT_EQ(errors(r),
              "p/f: overlay payload changed after installation\n"
              "p/f: overlay payload changed after installation\n"
              "p/f: trusted plugin is unavailable: test.never-registered\n"
              "p/f: required resource not selected: needed\n");

    ModPackage old = legacy("old");
    PSXTovrelV4::ModDerivedDisc d;  // not the test fixture of that name
    d.kind = "vcdiff";
    d.patch_sha256 = std::string(64, '1');
    d.output_size = 300;
    d.output_sha256 = std::string(64, '2');
    old.derived_discs = {d};
    // Only the packages are cleared. The selection of p stays behind, and the single error
    // expected at the end shows that it is not reported.
    catalog.packages.clear();
    add(old);
    r = resolve();
    EXPECT_TRUE(r.derived_discs.empty());  // the legacy switch is off
    catalog.selections["old"].enabled = true;
    ModPackage old2 = old;
    old2.id = "old2";
    add(old2);
    catalog.selections["old2"].enabled = true;
    r = resolve();
    // One provider is the most a plan can have, and the error names all the rivals rather than
    // picking a winner.
    EXPECT_EQ(errors(r), "more than one derived-disc provider is active: old, old2\n");
}

TEST_F(ModResolve, BuiltinResolversAppendToThePlan) {
    // The registry is shared by the whole process, not owned by the fixture, so it is emptied
    // before use and again at the end.
    mod_clear_builtin_resolvers_for_tests();
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.writer", [](const ModPackage &p, const ModSelection &, const ModBuiltinResolverContext &ctx,
                          std::vector<ModResolution::Write> &writes, std::vector<std::string> &) {
            ModResolution::Write w;
            w.offset = 0x80000000 + ctx.active_packages.size();
            w.expected = {1};
            w.replacement = {2};
            w.package_id = p.id;
            w.feature_id = "f";
            writes.push_back(w);
            // Two new bytes against a guard of one. The resolver still returns true, so the error
            // shows that its writes are checked after it reports success.
            w.replacement = {2, 2};  // malformed
            writes.push_back(w);
            return true;
        }));
    // The generic lambda takes whatever arguments the resolver signature has. It gives no error
    // text, so the message comes from the caller and names only the package.
    ASSERT_TRUE(mod_register_builtin_resolver("test.failing", [](auto &&...) { return false; }));
    ModPackage p = package("p");
    p.resolver = "builtin:test.writer";
    add(p);
    ModResolution r = resolve();
    EXPECT_EQ(errors(r), "p/f: resolver emitted invalid write\n");
    p.resolver = "builtin:test.failing";
    add(p);
    r = resolve();
    EXPECT_EQ(errors(r), "p: built-in resolver failed\n");
    mod_clear_builtin_resolvers_for_tests();
}

// The plan is filled in by hand with one record of each kind, so the text is tested apart from
// resolving. Fingerprints are taken from this text, so a change of format changes them all.
TEST_F(ModResolve, CanonicalText) {
    ModPackage p = package("p");
    p.options = {int_mod_option("n", 0, 9, 1)};
    add(p);
    ModResolution plan;
    // The plan points into the catalog instead of copying, so the package must stay in place while
    // the plan is used.
    plan.packages = {&catalog.packages["p"]["1.0.0"]};
    plan.writes.push_back({ModPatchTarget::main_exe, 0x80010000, {0x12, 0x34}, {0xAB, 0xCD}, {}, "p", "f"});
    // Offsets print in hex, so 2048 becomes 800. A sparse write lists its whole guard, then each
    // owned field as offset=bytes with a comma after it.
    plan.writes.push_back({ModPatchTarget::disc_user, 2048, {0, 0, 0, 0}, {}, {{2, {0xFF}}}, "p", "f"});
    plan.overlays.push_back({ModPatchTarget::disc_raw, 300, ModPayload({1}), "aa", "bb", "p", "f"});
    // This 300 is a size and prints in decimal; the overlay's 300 above is an offset and prints as
    // 12c.
    plan.derived_discs.push_back({"vcdiff", "x.vcdiff", "cc", 300, "dd", "p"});
    plan.plugins.push_back({"psx.pgxp", "p", "f"});
    plan.resources.push_back({"p", "f", "art", "/a.png"});
    EXPECT_EQ(resolve_stage::canonical_resolution(plan.packages, catalog.selections, plan, "D"),
              "source_disc=D\n"
              "p@1.0.0\n"
              "feature:f=enabled\n"
              "feature:f:n=1\n"
              "main_exe@80010000:1234>abcd:p:f\n"
              "sparse_disc_user@800:guard=00000000:owned=2=ff,:p:f\n"
              "disc_raw_overlay@12c:aa:bb:p:f\n"
              "derived_disc:vcdiff:cc:300:dd:p\n"
              "plugin:psx.pgxp:p:f\n"
              "resource:p:f:art=/a.png\n");
    // The end of the range is exclusive: one byte at 100 reads 0x64-0x65.
    EXPECT_EQ(resolve_stage::overlap_resource(ModPatchTarget::disc_user, 100), "disc_user:0x64-0x65");
}

// An option's value enters the fingerprint whether it was chosen or is the default, so storing the
// default must not change the result.
TEST_F(ModResolve, FingerprintFollowsFeatureStateNotRedundantValues) {
    ModPackage p = package("p");
    p.options = {int_mod_option("n", 0, 9, 1)};
    add(p);
    const std::string base = resolve().fingerprint();
    set_value("p", "n", "1");  // the default, stored explicitly
    EXPECT_EQ(resolve().fingerprint(), base);
    set_value("p", "n", "2");  // writes nothing different, yet another value
    const ModResolution other = resolve();
    // No patch uses n, so the difference can come only from the feature's line in the canonical
    // text.
    EXPECT_EQ(other.writes.size(), 0u);
    EXPECT_NE(other.fingerprint(), base);
    set_value("p", "n", "1");
    // enabled_set says that the user has decided, so default_enabled no longer applies. With n
    // back at 1, the switch is the only difference from the base.
    catalog.selections["p"].features["f"].enabled_set = true;  // switched off
    const ModResolution off = resolve();
    ASSERT_TRUE(off.ok);
    EXPECT_NE(off.fingerprint(), base);
}

TEST_F(ModResolve, PlanWideConflicts) {
    // Each package writes through a built-in resolver so the records are exact.
    mod_clear_builtin_resolvers_for_tests();
    // Static, so the resolver lambda can use it without a capture and it stays valid for as long
    // as the resolver is registered.
    static std::map<std::string, std::vector<ModResolution::Write>> s_writes;
    mod_register_builtin_resolver("test.table",
                                  [](const ModPackage &p, const ModSelection &, const ModBuiltinResolverContext &,
                                     std::vector<ModResolution::Write> &writes, std::vector<std::string> &) {
                                      // Taken by value: the package and feature ids are stamped on
                                      // a copy and the table stays as the case wrote it.
                                      for (ModResolution::Write w : s_writes[p.id]) {
                                          w.package_id = p.id;
                                          w.feature_id = "f";
                                          writes.push_back(w);
                                      }
                                      return true;
                                  });
    // Replaces both the table and the catalog, so no case sees packages of the one before.
    auto run = [&](std::map<std::string, std::vector<ModResolution::Write>> table) {
        s_writes = std::move(table);
        catalog.packages.clear();
        for (const auto &[id, writes] : s_writes) {
            ModPackage p = package(id);
            p.resolver = "builtin:test.table";
            add(p);
        }
        return resolve();
    };
    using W = ModResolution::Write;
    const auto main = ModPatchTarget::main_exe;
    // Two identical writes are no conflict and merge into one.
    ModResolution r =
        run({{"a", {W{main, 0x100, {0x12, 0}, {0x90, 0}}}}, {"b", {W{main, 0x100, {0x12, 0}, {0x90, 0}}}}});
    EXPECT_TRUE(r.ok) << errors(r);
    EXPECT_EQ(r.writes.size(), 1u);

    // b's write is one byte longer, so it is not a duplicate, and both are kept.
    r = run({{"a", {W{main, 0x100, {0x12, 0}, {0x90, 0}}}}, {"b", {W{main, 0x100, {0x12, 0, 0}, {0x90, 0, 0}}}}});
    EXPECT_TRUE(r.ok) << errors(r);
    EXPECT_EQ(r.writes.size(), 2u);  // agrees on every shared byte

    // The guards want 0x12 and 0x13 at 0x100, which cannot both be true. The new bytes at 0x101
    // differ as well, but only the guard is reported, and it is the later package that is blamed.
    r = run({{"a", {W{main, 0x100, {0x12, 0}, {0x12, 1}}}}, {"b", {W{main, 0x100, {0x13, 0}, {0x13, 0}}}}});
    EXPECT_EQ(errors(r), "b/f has an incompatible guard at main_exe:0x100-0x101 with a/f\n");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].other_package_id, "a");
    EXPECT_TRUE(r.writes.empty());

    // The guards agree here and the new bytes differ only in the middle, so the range is that one
    // byte and not the whole write.
    r = run({{"a", {W{main, 0x100, {1, 2, 3}, {1, 9, 3}}}}, {"b", {W{main, 0x100, {1, 2, 3}, {1, 8, 3}}}}});
    EXPECT_EQ(errors(r), "b/f collides at main_exe:0x101-0x102 with a/f\n");

    // The guards cover the same four bytes, but a owns byte 0 and b owns byte 2. Sharing guarded
    // bytes is allowed as long as the owned ones do not clash.
    r = run(
        {{"a", {W{main, 0x100, {0, 0, 0, 0}, {}, {{0, {1}}}}}}, {"b", {W{main, 0x100, {0, 0, 0, 0}, {}, {{2, {1}}}}}}});
    EXPECT_TRUE(r.ok) << errors(r);
    EXPECT_EQ(r.writes.size(), 2u);

    // Different targets never meet.
    r = run({{"a", {W{ModPatchTarget::disc_raw, 0x100, {0}, {1}}}},
             {"b", {W{ModPatchTarget::disc_user, 0x100, {0}, {2}}}}});
    EXPECT_TRUE(r.ok) << errors(r);
    mod_clear_builtin_resolvers_for_tests();
}

TEST_F(ModResolve, OverlaysAgainstWritesAndPlugins) {
    const ModBytes payload = {0xAA, 0xBB};
    // Two bytes from 99 put 0xBB at 100, exactly what the patch writes there, so the plan stands.
    // With 0xCC in the patch, byte 100 is the one that collides.
    ModOverlay o = payload_overlay("o.bin", payload, ModPatchTarget::disc_user, 99);
    ModPackage a = package("a");
    a.patches = {literal(100, {0}, {0xBB})};
    a.patches[0].target = ModPatchTarget::disc_user;
    ModPackage b = package("b");
    b.overlays = {o};
    add(a);
    add(b);
    ModResolution r = resolve();
    EXPECT_TRUE(r.ok) << errors(r);

    a.patches[0].replace = {0xCC};
    add(a);
    r = resolve();
    EXPECT_EQ(errors(r), "b/f collides at disc_user:0x64-0x65 with a/f\n");

    ASSERT_TRUE(mod_register_activation_plugin("test.shared-plugin", [] {}));
    a.patches.clear();
    a.plugins = {{"f", "test.shared-plugin", {}, 0}};
    // With overlays and patches gone, the shared plugin is the only thing left to collide on; no
    // bytes are involved.
    b.overlays.clear();
    b.plugins = a.plugins;
    add(a);
    add(b);
    r = resolve();
    EXPECT_EQ(errors(r), "b/f collides at plugin:test.shared-plugin with a/f\n");
    EXPECT_TRUE(r.plugins.empty());
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].resource, "plugin:test.shared-plugin");
}

}  // namespace

namespace {

// A package at the patch limit resolves whole (its writes were each held
// against every kept one: minutes at 50,000); one more patch is refused with
// the limit named, as is a plan whose overlays pass 1 GiB (refused before
// anything of the overlay is read).
TEST_F(ModResolve, StatedLimitsOfAPackageAndAPlan) {
    ModPackage big = package("big");
    for (size_t i = 0; i < MOD_MAX_PATCHES; i++) {
        // Each patch is 4 bytes long and 4 bytes from the next, so they touch without overlapping
        // and none can be merged or refused.
        big.patches.push_back(literal(0x80100000u + 4 * i, {1, 2, 3, 4}, {5, 6, 7, 8}));
        big.patches.back().order = int64_t(i);
    }
    add(big);
    ModResolution r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    EXPECT_EQ(r.writes.size(), MOD_MAX_PATCHES);
    big.patches.push_back(literal(0x80000000u, {1}, {2}));
    add(big);
    EXPECT_EQ(errors(resolve()), "big: 65537 patches; the limit is 65536 a package\n");
    catalog.packages.clear();

    const ModBytes bytes(1024, 0x5A);
    ModPackage first = package("first"), second = package("second");
    ModOverlay o = payload_overlay("payload.bin", bytes, ModPatchTarget::disc_raw);
    first.overlays = {o};
    o.offset = 1 << 20;
    // No such file is written, so a read attempt shows up as an error of its own.
    o.path = dir() / "never-read.bin";
    // The first overlay's 1024 bytes plus this size make 1 GiB + 1, or 1073741825: one byte too
    // many.
    o.size = MOD_MAX_PAYLOAD_BYTES - 1023;
    second.overlays = {o};
    add(first);
    add(second);
    EXPECT_EQ(errors(resolve()), "second/f: overlays of 1073741825 bytes; the limit is 1 GiB a plan\n");
    // 1024 + (1 GiB - 1024) is exactly 1 GiB, which is allowed. The error then moves on to the
    // missing file, which proves that the sum is checked before the read.
    second.overlays[0].size = MOD_MAX_PAYLOAD_BYTES - 1024;  // exactly at the limit: now it is read
    add(second);
    EXPECT_EQ(errors(resolve()),
              "second/f: cannot read " + (dir() / "never-read.bin").string() + ": No such file or directory\n");
}

// Overlays naming one payload file share one copy of its bytes.
TEST_F(ModResolve, OverlaysOfOneFileShareItsBytes) {
    const ModBytes bytes = {1, 2, 3, 4};
    ModPackage p = package("p");
    ModOverlay o = payload_overlay("payload.bin", bytes, ModPatchTarget::disc_user);
    for (int i = 0; i < 16; i++) {
        // Steps of 4096 keep the 4-byte overlays apart.
        o.offset = 4096 * i;
        p.overlays.push_back(o);
    }
    add(p);
    const ModResolution r = resolve();
    ASSERT_TRUE(r.ok) << errors(r);
    ASSERT_EQ(r.overlays.size(), 16u);
    for (const ModResolution::Overlay &each : r.overlays) {
        EXPECT_EQ(each.payload, bytes);
        // Equal bytes would also hold for 16 separate copies; only the same address proves that
        // they share one.
        EXPECT_EQ(each.payload.data(), r.overlays[0].payload.data());
    }
}

}  // namespace
