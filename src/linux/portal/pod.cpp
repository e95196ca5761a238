// Writing and reading SPA pods.
#include "linux/portal/pod.h"

#include <cstring>

namespace linux_backend::portal {

namespace {

constexpr uint32_t kObjectFormat = 0x40003;
constexpr uint32_t kObjectParamMeta = 0x40005;
constexpr uint32_t kParamEnumFormat = 3;
constexpr uint32_t kParamMeta = 6;
constexpr uint32_t kKeyMediaType = 1;
constexpr uint32_t kKeyMediaSubtype = 2;
constexpr uint32_t kKeyVideoFormat = 0x20001;
constexpr uint32_t kKeyVideoSize = 0x20003;
constexpr uint32_t kKeyMetaType = 1;
constexpr uint32_t kKeyMetaSize = 2;
constexpr uint32_t kMediaVideo = 2;
constexpr uint32_t kSubtypeRaw = 1;
constexpr uint32_t kChoiceNone = 0;
constexpr uint32_t kChoiceRange = 1;
constexpr uint32_t kChoiceEnum = 3;
constexpr uint32_t kFormatBGRx = 8;

void put_u32(std::vector<uint8_t>& buf, uint32_t v) {
    for (int i = 0; i < 4; ++i) buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

size_t padded8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

size_t PodBuilder::pod_begin(uint32_t type) {
    size_t offset = buf_.size();
    put_u32(buf_, 0);
    put_u32(buf_, type);
    return offset;
}

void PodBuilder::pod_end(size_t offset) {
    const uint32_t size = static_cast<uint32_t>(buf_.size() - offset - 8);
    for (int i = 0; i < 4; ++i) buf_[offset + i] = static_cast<uint8_t>(size >> (8 * i));
    buf_.resize(padded8(buf_.size()), 0);
}

void PodBuilder::pod_write_u32(uint32_t type, uint32_t value) {
    size_t o = pod_begin(type);
    put_u32(buf_, value);
    pod_end(o);
}

void PodBuilder::word(uint32_t value) { put_u32(buf_, value); }

std::vector<uint64_t> pod_to_words(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> words((bytes.size() + 7) / 8, 0);
    if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

namespace {

size_t begin_object(PodBuilder& b, uint32_t object_type, uint32_t object_id) {
    size_t offset = b.pod_begin(kPodObject);
    b.word(object_type);
    b.word(object_id);
    return offset;
}

// A property's key and flags (none); its value pod follows.
void property(PodBuilder& b, uint32_t key) {
    b.word(key);
    b.word(0);
}

size_t begin_choice(PodBuilder& b, uint32_t choice, uint32_t child_size, uint32_t child_type) {
    size_t offset = b.pod_begin(kPodChoice);
    b.word(choice);
    b.word(0);
    b.word(child_size);
    b.word(child_type);
    return offset;
}

}  // namespace

std::vector<uint8_t> build_enum_format() {
    PodBuilder b;
    size_t object = begin_object(b, kObjectFormat, kParamEnumFormat);
    property(b, kKeyMediaType);
    b.pod_write_u32(kPodId, kMediaVideo);
    property(b, kKeyMediaSubtype);
    b.pod_write_u32(kPodId, kSubtypeRaw);

    property(b, kKeyVideoFormat);
    size_t formats = begin_choice(b, kChoiceEnum, 4, kPodId);
    // The default, then the alternatives: BGRx BGRA RGBx RGBA xRGB xBGR ARGB ABGR.
    for (uint32_t f : {kFormatBGRx, 8u, 12u, 7u, 11u, 9u, 10u, 13u, 14u}) b.word(f);
    b.pod_end(formats);

    property(b, kKeyVideoSize);
    size_t sizes = begin_choice(b, kChoiceRange, 8, kPodRectangle);
    for (uint32_t v : {1280u, 800u, 1u, 1u, 16384u, 16384u}) b.word(v);
    b.pod_end(sizes);

    b.pod_end(object);
    return b.bytes();
}

std::vector<uint8_t> build_param_meta(uint32_t meta_type) {
    PodBuilder b;
    size_t object = begin_object(b, kObjectParamMeta, kParamMeta);
    property(b, kKeyMetaType);
    b.pod_write_u32(kPodId, meta_type);
    property(b, kKeyMetaSize);
    // struct spa_meta_header is 32 bytes, struct spa_meta_region 16.
    b.pod_write_u32(kPodInt, meta_type == 1 ? 32 : 16);
    b.pod_end(object);
    return b.bytes();
}

VideoFormatInfo parse_video_format(const void* pod) {
    VideoFormatInfo info;
    const auto* start = static_cast<const uint8_t*>(pod);
    const uint32_t body = get_u32(start);
    if (get_u32(start + 4) != kPodObject || body < 24) return info;
    const size_t end = size_t{8} + body;

    // Each property: key, flags, then a value pod padded to 8 bytes.
    for (size_t pos = 16; end - pos >= 16;) {
        const uint32_t key = get_u32(start + pos);
        uint32_t value_size = get_u32(start + pos + 8);
        uint32_t value_type = get_u32(start + pos + 12);
        size_t value = pos + 16;
        if (value_size > end - value) break;
        const size_t next = value + padded8(value_size);

        bool usable = true;
        if (value_type == kPodChoice) {
            // A choice stands for its default (first) value and its child type.
            const uint32_t choice = value_size >= 16 ? get_u32(start + value) : ~0u;
            const uint32_t child_size = value_size >= 16 ? get_u32(start + value + 8) : 0;
            usable = (choice == kChoiceNone || choice == kChoiceRange || choice == kChoiceEnum) &&
                     child_size <= value_size - 16;
            if (usable) {
                value_type = get_u32(start + value + 12);
                value_size = child_size;
                value += 16;
            }
        }
        if (usable && key == kKeyVideoFormat && value_type == kPodId && value_size >= 4) {
            info.has_format = true;
            info.format = get_u32(start + value);
        } else if (usable && key == kKeyVideoSize && value_type == kPodRectangle && value_size >= 8) {
            info.has_size = true;
            info.width = get_u32(start + value);
            info.height = get_u32(start + value + 4);
        }
        if (next >= end) break;
        pos = next;
    }
    return info;
}

}  // namespace linux_backend::portal
