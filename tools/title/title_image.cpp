// SPDX-License-Identifier: GPL-3.0-or-later
#include "title_image.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace title {

const std::array<rgb8, 20> system_colours = {{
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
}};

void set_system_colours(picture& pic)
{
    for (int i = 0; i < 20; ++i) {
        const int entry = i < 10 ? i : 236 + i;
        pic.palette[3 * entry + 0] = system_colours[i].r / 4;
        pic.palette[3 * entry + 1] = system_colours[i].g / 4;
        pic.palette[3 * entry + 2] = system_colours[i].b / 4;
    }
}

namespace {

std::string system_error(const std::string& what, const std::string& path)
{
    return path + ": " + what + ": " + std::strerror(errno);
}

// Writes to a temporary name and renames, so that a failed run never leaves a
// file that a build would take as up to date.
bool write_file_atomically(const std::string& path, const std::string& data, std::string& error)
{
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = system_error("cannot create", temp);
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = system_error("cannot write", temp);
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = system_error("cannot rename to", path);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

void append_values(std::string& out, const std::uint8_t* p, int n)
{
    char buf[8];
    for (int i = 0; i < n; ++i) {
        const int len = std::snprintf(buf, sizeof buf, i + 1 < n ? "%u," : "%u", p[i]);
        out.append(buf, static_cast<std::size_t>(len));
    }
}

std::string source_text(const picture& pic)
{
    std::string out;
    out.reserve(300000);
    out += "// Generated at build time by tools/title. Do not edit.\n"
           "#include \"title_data.h\"\n"
           "static_assert(sizeof(title_picture_blocks) == 64768);\n"
           "const title_picture_blocks title_blocks = {\n";
    // One picture row a line keeps the file small and quick to compile.
    for (int half = 0; half < 2; ++half) {
        out += "{\n";
        for (int row = 0; row < 100; ++row) {
            append_values(out, pic.pixels.data() + (half * 100 + row) * width, width);
            out += row < 99 ? ",\n" : "\n";
        }
        out += "},\n";
    }
    out += "{\n";
    for (int entry = 0; entry < 256; entry += 16) {
        append_values(out, pic.palette.data() + entry * 3, 48);
        out += entry < 240 ? ",\n" : "\n";
    }
    out += "}\n};\n";
    return out;
}

bool ends_with(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// 8-bit RGB rows as a PNG file, written atomically.
bool write_rgb_png(const std::vector<std::uint8_t>& rgb, int out_w, int out_h, const std::string& path,
                   std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = out_w;
    image.height = out_h;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        error = path + ": cannot encode PNG: " + image.message;
        return false;
    }
    std::string data(size, '\0');
    if (!png_image_write_to_memory(&image, data.data(), &size, 0, rgb.data(), 0, nullptr)) {
        error = path + ": cannot encode PNG: " + image.message;
        return false;
    }
    data.resize(size);
    return write_file_atomically(path, data, error);
}

}  // namespace

bool write_preview_png(const picture& pic, const std::string& path, bool square_pixels, std::string& error)
{
    const int out_w = 640;
    const int out_h = square_pixels ? 400 : 480;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(out_w) * out_h * 3);
    auto colour = [&](int x, int y, int c) {
        return static_cast<float>(dac_to_8bit(pic.palette[3 * pic.pixels[y * width + x] + c]));
    };
    for (int oy = 0; oy < out_h; ++oy) {
        // Source row position of this output row's centre; blend the two nearest rows.
        const float sy = (static_cast<float>(oy) + 0.5f) * height / out_h - 0.5f;
        int y0 = static_cast<int>(sy < 0 ? 0 : sy);
        if (y0 > height - 1) y0 = height - 1;
        const int y1 = y0 + 1 < height ? y0 + 1 : y0;
        float f = sy - static_cast<float>(y0);
        if (f < 0) f = 0;
        if (square_pixels) f = 0;
        for (int ox = 0; ox < out_w; ++ox) {
            const int x = ox / 2;
            for (int c = 0; c < 3; ++c) {
                const float v = colour(x, y0, c) * (1 - f) + colour(x, y1, c) * f;
                rgb[(static_cast<std::size_t>(oy) * out_w + ox) * 3 + c] = static_cast<std::uint8_t>(v + 0.5f);
            }
        }
    }
    return write_rgb_png(rgb, out_w, out_h, path, error);
}

bool write_icon_png(const picture& pic, const std::string& path, int size, std::string& error)
{
    // The square in the middle of the picture as a 4:3 monitor shows it (the
    // full height, three quarters of the width), each pixel the mean of 4 x 4
    // samples.
    constexpr int samples = 4;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
    for (int oy = 0; oy < size; ++oy)
        for (int ox = 0; ox < size; ++ox) {
            int sum[3] = {0, 0, 0};
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const float u = (static_cast<float>(ox) + (sx + 0.5f) / samples) / size;  // 0..1 across the square
                    const float v = (static_cast<float>(oy) + (sy + 0.5f) / samples) / size;
                    const int x = static_cast<int>((0.125f + 0.75f * u) * width);
                    const int y = static_cast<int>(v * height);
                    for (int c = 0; c < 3; ++c) sum[c] += dac_to_8bit(pic.palette[3 * pic.pixels[y * width + x] + c]);
                }
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(oy) * size + ox) * 3 + c] =
                    static_cast<std::uint8_t>((sum[c] + samples * samples / 2) / (samples * samples));
        }
    return write_rgb_png(rgb, size, size, path, error);
}

bool write_picture(const picture& pic, const std::string& path, std::string& error)
{
    if (ends_with(path, ".cpp")) return write_file_atomically(path, source_text(pic), error);
    if (ends_with(path, ".png")) return write_preview_png(pic, path, false, error);
    if (ends_with(path, ".bin")) {
        std::string data(reinterpret_cast<const char*>(pic.pixels.data()), pic.pixels.size());
        data.append(reinterpret_cast<const char*>(pic.palette.data()), pic.palette.size());
        return write_file_atomically(path, data, error);
    }
    error = path + ": unknown output type (use .cpp, .bin or .png)";
    return false;
}

}  // namespace title
