// The SPA pods of the frame grab, word for word, and the reading of Format objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "linux/portal/pod.h"

namespace linux_backend::portal {
namespace {

std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

std::vector<uint8_t> bytes_of(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}

TEST(PortalPods, EnumFormatAndParamMetaAreExactlyTheirWords) {
    const std::vector<uint32_t> enum_format = {
        184, 15, 0x40003, 3,                                 // Object Format, EnumFormat
        1, 0, 4, 3, 2, 0,                                    // mediaType video
        2, 0, 4, 3, 1, 0,                                    // mediaSubtype raw
        0x20001, 0, 52, 19, 3, 0, 4, 3, 8, 8, 12, 7, 11, 9, 10, 13, 14, 0,  // format enum
        0x20003, 0, 40, 19, 1, 0, 8, 10, 1280, 800, 1, 1, 16384, 16384,     // size range
    };
    std::vector<uint8_t> built = build_enum_format();
    EXPECT_EQ(built.size(), 192u);
    EXPECT_EQ(words_of(built), enum_format);

    EXPECT_EQ(words_of(build_param_meta(1)),
              (std::vector<uint32_t>{56, 15, 0x40005, 6, 1, 0, 4, 3, 1, 0, 2, 0, 4, 4, 32, 0}));
    EXPECT_EQ(words_of(build_param_meta(2)),
              (std::vector<uint32_t>{56, 15, 0x40005, 6, 1, 0, 4, 3, 2, 0, 2, 0, 4, 4, 16, 0}));

    // Storage for PipeWire is 8-byte aligned and holds the same bytes.
    std::vector<uint64_t> aligned = pod_to_words(built);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.data()) % 8, 0u);
    EXPECT_EQ(std::memcmp(aligned.data(), built.data(), built.size()), 0);
}

TEST(PortalPods, FormatObjectsAreReadForTheirFormatAndSize) {
    struct Case {
        const char* name;
        std::vector<uint32_t> pod;
        VideoFormatInfo expected;
    } cases[] = {
        {"plain values",
         {56, 15, 0x40003, 4, 0x20001, 0, 4, 3, 12, 0, 0x20003, 0, 8, 10, 640, 480},
         {true, 12, true, 640, 480}},
        {"choices stand for their default", words_of(build_enum_format()), {true, 8, true, 1280, 800}},
        {"a flags choice is ignored",
         {72, 15, 0x40003, 4, 0x20001, 0, 20, 19, 4, 0, 4, 3, 8, 0, 0x20003, 0, 8, 10, 64, 32},
         {false, 0, true, 64, 32}},
        {"a value of the wrong type is ignored",
         {48, 15, 0x40003, 4, 0x20001, 0, 4, 4, 8, 0, 0x20003, 0, 4, 3, 5, 0},
         {false, 0, false, 0, 0}},
        {"a value beyond the object's end stops the walk",
         {40, 15, 0x40003, 4, 0x20001, 0, 4, 3, 8, 0, 0x20003, 0, 64, 10},
         {true, 8, false, 0, 0}},
        {"not an object", {8, 10, 640, 480}, {}},
        {"an object too short to hold a property", {16, 15, 0x40003, 4, 0x20001, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> pod = pod_to_words(bytes_of(c.pod));
        pod.resize(pod.size() + 16, 0);  // room that the object's own size must keep the walk out of
        VideoFormatInfo got = parse_video_format(pod.data());
        EXPECT_EQ(got.has_format, c.expected.has_format) << c.name;
        EXPECT_EQ(got.format, c.expected.format) << c.name;
        EXPECT_EQ(got.has_size, c.expected.has_size) << c.name;
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
        EXPECT_EQ(got.negotiated(), c.expected.has_format && c.expected.has_size) << c.name;
    }
}

}  // namespace
}  // namespace linux_backend::portal
