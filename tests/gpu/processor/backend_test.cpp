// Backend selection and the optional slots.
#include "gpu/processor/gpu_backend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The software backend with no wide surface: the backend and its surfaces
// live for the process, and other tests leave them configured.
class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(0);
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
    }
};

}  // namespace

// Value 2 asks for Vulkan and ends at backend 0. Capture starts before both calls, so one string
// checks both messages and their order: the fallback line, then the OpenGL line. Software is
// selected again at the end because the choice is global to the process.
TEST_F(Backend, VulkanFallsBackToSoftwareAndOpenGLIsSelectedWithALine) {
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    EXPECT_EQ(gr_backend(), 0);
    gr_set_backend(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "psxtovrel: renderer = vulkan requested but unavailable \u2014 falling back to software\n"
              "psxtovrel: renderer = opengl (opengl)\n");
    EXPECT_EQ(gr_backend(), 1);
    gr_set_backend(0);
}

// SetUp has already selected backend 0, so this shows that an unlisted number such as 7 leaves it
// there and prints nothing, unlike the Vulkan request.
TEST_F(Backend, OtherValuesSelectSoftwareSilently) {
    testing::internal::CaptureStdout();
    gr_set_backend(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_STREQ(SW_BACKEND.name, "software");
}

TEST_F(Backend, SoftwareWideSlotsReachItsSurfaces) {
    gr_set_backend(0);
    EXPECT_EQ(gr_wide_supported(), 1);
    // The buffer starts at 1 so that the later check for opaque black proves the call wrote to it.
    // The pitch 1600 is in bytes: 400 pixels of 4 bytes.
    std::vector<uint32_t> px(400, 1);
    int w = -1, h = -1;
    EXPECT_EQ(gr_render_wide_display(px.data(), 1600, 0, 0, 1), 0) << "no surface yet";
    EXPECT_EQ(gr_wide_dump_full(px.data(), 400, &w, &h, 0), 0);
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    EXPECT_EQ(gr_render_wide_display(px.data(), 1600, 0, 0, 1), 400);
    EXPECT_EQ(px[399], 0xFF000000u) << "a new surface is black";
    EXPECT_EQ(gr_wide_dump_full(px.data(), 400, &w, &h, 0), 0) << "capacity below the whole surface";
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    gr_wide_configure(0, 0);
    EXPECT_EQ(gr_render_wide_display(px.data(), 1600, 0, 0, 1), 0);
    // Nothing is asserted about these two calls; they only have to return with the software
    // backend selected.
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(0, 0, 0, 0);
}

TEST_F(Backend, SoftwareTableFillsEveryRequiredSlot) {
    // Slots 1-31 are mandatory; the table is a run of pointers after the name.
    const void *const *slots = reinterpret_cast<const void *const *>(&SW_BACKEND.init);
    // Index 0 is the init pointer, which the message reports as slot 1. The walk relies on the 31
    // pointers staying adjacent from init onwards.
    for (int i = 0; i < 31; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
}
