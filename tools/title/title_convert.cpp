// SPDX-License-Identifier: GPL-3.0-or-later
#include "title_convert.h"

#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace title {

namespace {

struct rgba_image {
    int w = 0, h = 0;
    // Four bytes a pixel, rows packed without padding.
    std::vector<std::uint8_t> rgba;
};

// Second half of a libpng read whose header has already been parsed. The size is checked before
// any memory is taken for pixels, so a small file announcing a huge picture is turned down early.
// On failure the libpng state has been released and error is set.
bool finish_decode(png_image& image, rgba_image& src, std::size_t max_source_pixels, std::string& error)
{
    // Widened before multiplying, as the product of two 32-bit sides can overflow 32 bits.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (image.width == 0 || image.height == 0 || pixels > max_source_pixels) {
        png_image_free(&image);
        error = "picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels is too large";
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer from the format.
    image.format = PNG_FORMAT_RGBA;
    src.w = static_cast<int>(image.width);
    src.h = static_cast<int>(image.height);
    src.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, src.rgba.data(), 0, nullptr)) {
        // Copied before the image is freed, because the text is held inside it.
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// Straight alpha over black, as the screen behind the picture is.
void flatten_alpha(rgba_image& src)
{
    for (std::size_t i = 0; i < src.rgba.size(); i += 4) {
        const unsigned a = src.rgba[i + 3];
        // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
        for (int c = 0; c < 3; ++c) src.rgba[i + c] = static_cast<std::uint8_t>((src.rgba[i + c] * a + 127) / 255);
        src.rgba[i + 3] = 255;
    }
}

// Reads one channel at a point in source pixels, where the centre of the first pixel is at 0.5.
// Points outside are moved to the border, so edge colours are repeated rather than mixed with
// black.
float sample_bilinear(const rgba_image& src, float x, float y, int c)
{
    x = std::clamp(x - 0.5f, 0.0f, static_cast<float>(src.w - 1));
    y = std::clamp(y - 0.5f, 0.0f, static_cast<float>(src.h - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, src.w - 1), y1 = std::min(y0 + 1, src.h - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto at = [&](int px, int py) {
        return static_cast<float>(src.rgba[(static_cast<std::size_t>(py) * src.w + px) * 4 + c]);
    };
    const float top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const float bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The picture area's RGBA, area_width x area_height.
std::vector<std::uint8_t> fit_to_area(const rgba_image& src)
{
    // Filled with 255 so that alpha is already opaque; the resampling below writes only the three
    // colours.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(area_width) * area_height * 4, 255);
    // A picture of exactly the screen's size is taken pixel for pixel, with no aspect correction,
    // and only the area is cut out.
    if (src.w == width && src.h == height) {
        for (int y = 0; y < area_height; ++y)
            std::memcpy(&out[static_cast<std::size_t>(y) * area_width * 4],
                        &src.rgba[(static_cast<std::size_t>(y + area_top) * width + area_left) * 4],
                        static_cast<std::size_t>(area_width) * 4);
        return out;
    }
    // On a 4:3 screen a mode 0x13 pixel is 5 wide and 6 high. Work in those
    // units: the area measures area_width * 5 by area_height * 6 of them.
    const double area_w = area_width * 5.0, area_h = area_height * 6.0;
    // The larger ratio makes the source cover the whole area; what sticks out on the other axis is
    // cropped equally on both sides.
    const double scale = std::max(area_w / src.w, area_h / src.h);  // screen units per source pixel
    const double off_x = (src.w * scale - area_w) / 2, off_y = (src.h * scale - area_h) / 2;
    // At a scale of 2.5 a screen pixel covers 2 by 2.4 source pixels, which makes 2 by 3 taps.
    // When enlarging, one tap is enough. The limit of 16 bounds the work for very large sources,
    // whose taps are then spaced wider apart.
    const double foot_w = 5.0 / scale, foot_h = 6.0 / scale;  // source pixels under one screen pixel
    // Average a grid of bilinear taps over each screen pixel's footprint.
    const int taps_x = std::clamp(static_cast<int>(std::ceil(foot_w)), 1, 16);
    const int taps_y = std::clamp(static_cast<int>(std::ceil(foot_h)), 1, 16);
    for (int y = 0; y < area_height; ++y) {
        for (int x = 0; x < area_width; ++x) {
            const double left = (x * 5.0 + off_x) / scale, top = (y * 6.0 + off_y) / scale;
            float sum[3] = {0, 0, 0};
            for (int ty = 0; ty < taps_y; ++ty) {
                const float sy = static_cast<float>(top + (ty + 0.5) * foot_h / taps_y);
                for (int tx = 0; tx < taps_x; ++tx) {
                    const float sx = static_cast<float>(left + (tx + 0.5) * foot_w / taps_x);
                    for (int c = 0; c < 3; ++c) sum[c] += sample_bilinear(src, sx, sy, c);
                }
            }
            for (int c = 0; c < 3; ++c) {
                const float v = sum[c] / static_cast<float>(taps_x * taps_y);
                out[(static_cast<std::size_t>(y) * area_width + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

// One deleter for all three handle types; the pointer's type selects the matching destroy
// function.
struct liq_deleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// Reduces the area to the free palette entries and builds the final picture. out is assigned only
// after every step that can fail, so an error leaves it as it was. The image handle works on the
// area's own buffer, which must stay alive until the handle is destroyed.
bool quantize(std::vector<std::uint8_t>& area, picture& out, std::string& error)
{
    std::unique_ptr<liq_attr, liq_deleter> attr(liq_attr_create());
    if (!attr) {
        error = "cannot start the quantizer";
        return false;
    }
    // Keeps every index plus first_free_entry within the palette.
    liq_set_max_colors(attr.get(), free_entries);
    // The DAC has 6 bits a component: let the quantizer choose among those.
    liq_set_min_posterization(attr.get(), 2);
    // The slowest setting, for the best palette; the work is a single small picture.
    liq_set_speed(attr.get(), 1);
    std::unique_ptr<liq_image, liq_deleter> image(
        liq_image_create_rgba(attr.get(), area.data(), area_width, area_height, 0));
    if (!image) {
        error = "cannot hand the picture to the quantizer";
        return false;
    }
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK) {
        error = "the quantizer failed";
        return false;
    }
    std::unique_ptr<liq_result, liq_deleter> result(raw_result);
    // Has to be set before remapping, where the dithering is done.
    liq_set_dithering_level(result.get(), 1.0f);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(area_width) * area_height);
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK) {
        error = "the quantizer could not map the picture";
        return false;
    }
    // Fetched after remapping, because libimagequant may still refine the palette during that
    // step.
    const liq_palette* pal = liq_get_palette(result.get());
    if (pal->count > static_cast<unsigned>(free_entries)) {
        error = "the quantizer returned too many colours";
        return false;
    }
    // Starts from a fresh picture, so nothing from an earlier use of out remains outside the area.
    out = picture{};
    set_system_colours(out);
    for (unsigned i = 0; i < pal->count; ++i) {
        const int entry = first_free_entry + static_cast<int>(i);
        // Drops the two low bits to get DAC units: 255 becomes 63.
        out.palette[3 * entry + 0] = pal->entries[i].r >> 2;
        out.palette[3 * entry + 1] = pal->entries[i].g >> 2;
        out.palette[3 * entry + 2] = pal->entries[i].b >> 2;
    }
    for (int y = 0; y < area_height; ++y)
        for (int x = 0; x < area_width; ++x)
            out.pixels[(y + area_top) * width + x + area_left] = static_cast<std::uint8_t>(
                first_free_entry + indices[static_cast<std::size_t>(y) * area_width + x]);
    return true;
}

// Expects an image whose read has begun. Alpha is flattened before scaling, so the colours of
// transparent pixels cannot bleed into their neighbours.
bool convert_decoded(png_image& image, picture& out, std::string& error, std::size_t max_source_pixels)
{
    rgba_image src;
    if (!finish_decode(image, src, max_source_pixels, error)) return false;
    flatten_alpha(src);
    std::vector<std::uint8_t> area = fit_to_area(src);
    return quantize(area, out, error);
}

}  // namespace

bool convert_png_file(const std::string& path, picture& out, std::string& error, std::size_t max_source_pixels)
{
    // Read here rather than by libpng, which reports every short or missing file as "Read Error".
    std::string data;
    // Stays empty while reading goes well. The steps below run only then, so the first failure is
    // the one reported.
    std::string reason;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        // Taken before fclose, which may change errno.
        if (std::ferror(f)) reason = std::strerror(errno);
        std::fclose(f);
    } else {
        reason = std::strerror(errno);
    }
    if (reason.empty() && data.empty()) reason = "the file is empty";
    // The length test comes first because the signature check reads eight bytes.
    if (reason.empty() && (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) != 0))
        reason = "not a PNG file";
    if (reason.empty() && convert_png_memory(data.data(), data.size(), out, error, max_source_pixels)) return true;
    // With an empty reason the failure came from convert_png_memory, whose message already carries
    // its own prefix; only the path is added.
    error = path + ": " + (reason.empty() ? error : "cannot read PNG: " + reason);
    return false;
}

bool convert_png_memory(const void* data, std::size_t size, picture& out, std::string& error,
                        std::size_t max_source_pixels)
{
    png_image image;
    // libpng's simplified interface needs the structure zeroed and its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        error = std::string("cannot read PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // Separate from error so that the prefix can be put in front. The image needs no freeing here,
    // as finish_decode has dealt with it.
    std::string reason;
    if (!convert_decoded(image, out, reason, max_source_pixels)) {
        error = "cannot read PNG: " + reason;
        return false;
    }
    return true;
}

}  // namespace title
