// Loading PipeWire at run time: the library, a missing library and a library
// that lacks a function.
#include <gtest/gtest.h>

#include "linux/portal/pipewire_api.h"

namespace linux_backend::portal {
namespace {

TEST(PipeWireLoad, TheInstalledLibraryGivesAFullTableOncePerProcess) {
    PipeWireLoad first = pipewire_api();
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(first->thread_loop_new, nullptr);
    EXPECT_NE(first->stream_destroy, nullptr);
    PipeWireLoad second = pipewire_api();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->stream_connect, second->stream_connect);
}

TEST(PipeWireLoad, AMissingLibraryOrSymbolIsNamedInTheFailure) {
    PipeWireLoad missing = load_pipewire("libvorlix-missing.so.0");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "capture_unavailable: 未找到 libpipewire-0.3.so.0，Wayland 下采图与识别共享的窗口都需要经由 PipeWire"
              "（libvorlix-missing.so.0: cannot open shared object file: No such file or directory）");

    // The stub has pw_init and pw_thread_loop_new, the first table entry.
    PipeWireLoad partial = load_pipewire(PIPEWIRE_STUB_LIBRARY);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), std::string("capture_unavailable: libpipewire-0.3 中没有 pw_thread_loop_get_loop（") +
                                   PIPEWIRE_STUB_LIBRARY + ": undefined symbol: pw_thread_loop_get_loop）");
}

}  // namespace
}  // namespace linux_backend::portal
