// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's built-in title picture keeps the screen's rules, and the PNG
// converter for issue authors turns pictures into pictures that keep them too.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "title_data.h"
#ifdef ZM_TITLE_GENERATED
#include "title_art.h"
#endif

namespace fs = std::filesystem;

namespace {

// Checks title pictures from two sources against one set of screen rules: the blocks linked into
// the test, and the output of the converter program. Both are brought into a screen value, 64,000
// palette indices and 768 palette bytes, which expect_screen_rules judges. The converter tests
// mostly draw a PNG from a function of x and y, run the program as a child process in a temporary
// directory of their own, read its raw output back and compare pixels with what the function
// predicts. The last two look at the C++ source output and at the refusals.
constexpr int width = 320, height = 200;
// Inclusive bounds make the area 304 by 179 pixels: 305 - 2 + 1 across and 195 - 17 + 1 down.
constexpr int left = 2, right = 305, top = 17, bottom = 195;  // the picture area, inclusive

// Carries no scale of its own: fixed_colours holds components up to 255, while screen::colour
// returns palette values up to 63. One side must be reduced before two values are compared.
struct rgb {
    int r, g, b;
    bool operator==(const rgb&) const = default;
    // GoogleTest finds this by argument-dependent lookup, so a failed comparison prints components
    // instead of raw bytes.
    friend void PrintTo(const rgb& c, std::ostream* os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }
};

// The Windows system palette's fixed colours, 8 bits a component.
constexpr std::array<std::pair<int, rgb>, 20> fixed_colours = {{
    {0, {0, 0, 0}},         {1, {128, 0, 0}},       {2, {0, 128, 0}},       {3, {128, 128, 0}},
    {4, {0, 0, 128}},       {5, {128, 0, 128}},     {6, {0, 128, 128}},     {7, {192, 192, 192}},
    {8, {192, 220, 192}},   {9, {166, 202, 240}},   {246, {255, 251, 240}}, {247, {160, 160, 164}},
    {248, {128, 128, 128}}, {249, {255, 0, 0}},     {250, {0, 255, 0}},     {251, {255, 255, 0}},
    {252, {0, 0, 255}},     {253, {255, 0, 255}},   {254, {0, 255, 255}},   {255, {255, 255, 255}},
}};

struct screen {
    std::vector<std::uint8_t> pixels;   // 64,000
    std::vector<std::uint8_t> palette;  // 768

    // Rows follow each other without padding, so (160, 100) is byte 100 * 320 + 160 = 32160. The
    // lookups here do not check their range.
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    rgb colour(int index) const { return {palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]}; }
    rgb colour_at(int x, int y) const { return colour(at(x, y)); }
};

screen built_in()
{
    // Reads the linked object as plain bytes, which relies on the two halves and the palette lying
    // back to back; the static assertions in the first test hold that layout.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&title_blocks);
    return {{bytes, bytes + 64000}, {bytes + 64000, bytes + 64768}};
}

bool inside_area(int x, int y) { return x >= left && x <= right && y >= top && y <= bottom; }

// The rules every title picture keeps, whatever its artwork.
void expect_screen_rules(const screen& s, bool own_entries_only)
{
    // The sizes are asserted first because the lookups below index without checking. A failed
    // ASSERT leaves only this function, and the calling test goes on.
    ASSERT_EQ(s.pixels.size(), 64000u);
    ASSERT_EQ(s.palette.size(), 768u);
    for (std::size_t i = 0; i < s.palette.size(); ++i) ASSERT_LE(s.palette[i], 63) << "palette byte " << i;
    // Palette components have 6 bits, so the 8-bit values are divided by 4 and rounded down: 255
    // becomes 63, 192 becomes 48 and 166 becomes 41.
    for (const auto& [entry, c] : fixed_colours)
        EXPECT_EQ(s.colour(entry), (rgb{c.r / 4, c.g / 4, c.b / 4})) << "entry " << entry;
    // Violations are counted and reported once, since a check in the loop could print thousands of
    // failures for one bad picture.
    int outside = 0, foreign = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!inside_area(x, y) && s.at(x, y) != 0) ++outside;
            // Entries 0 to 9 and 246 to 255 are the fixed ones, which leaves 10 to 245 for
            // artwork. Even black inside the area must then come from one of those 236 entries.
            if (own_entries_only && inside_area(x, y) && (s.at(x, y) < 10 || s.at(x, y) > 245)) ++foreign;
        }
    EXPECT_EQ(outside, 0) << "pixels outside the picture area that are not black";
    EXPECT_EQ(foreign, 0) << "pixels inside the area that use a fixed entry";
}

TEST(built_in_picture, is_the_framebuffer_then_the_palette)
{
    static_assert(sizeof(title_picture_blocks) == 64768);
    static_assert(offsetof(title_picture_blocks, title_upper_half) == 0);
    static_assert(offsetof(title_picture_blocks, title_lower_half) == 32000);
    static_assert(offsetof(title_picture_blocks, title_palette) == 64000);
}

TEST(built_in_picture, keeps_the_palette_and_the_black_border)
{
    // The false drops only the ban on fixed entries inside the area; the border and the palette
    // are still checked.
    expect_screen_rules(built_in(), false);
}

#ifdef ZM_TITLE_GENERATED
TEST(built_in_picture, is_the_generated_artwork_and_a_real_picture)
{
    const screen s = built_in();
    const title::picture art = title::make_title_art();
    EXPECT_TRUE(std::equal(art.pixels.begin(), art.pixels.end(), s.pixels.begin()));
    EXPECT_TRUE(std::equal(art.palette.begin(), art.palette.end(), s.palette.begin()));
    std::set<int> used;
    int black = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            used.insert(s.at(x, y));
            // Compares the colour, not the index, so black counts whichever entry supplies it. The
            // limit below is a tenth of 304 * 179 = 54,416 pixels, rounded down to 5,441.
            if (s.colour_at(x, y) == rgb{0, 0, 0}) ++black;
        }
    EXPECT_GT(used.size(), 150u) << "the artwork should use most of its palette";
    EXPECT_LT(black, (right - left + 1) * (bottom - top + 1) / 10) << "the artwork should fill its area";
}
#endif

// ---- The converter, run as the build runs it ----

class converter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/zm-title-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Uses libpng's simplified interface, which wants the structure zeroed and its version set
    // before the call. The row stride of 0 means tightly packed rows, so rgba must hold w * h * 4
    // bytes.
    static void write_png(const fs::path& file, int w, int h, const std::vector<std::uint8_t>& rgba)
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(w);
        image.height = static_cast<png_uint_32>(h);
        image.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
    }

    // Calls colour_of row by row from the top, the order write_png expects. Components are cut to
    // 8 bits, so the function has to stay within 0 to 255.
    template <class F>
    static std::vector<std::uint8_t> make_rgba(int w, int h, F colour_of)
    {
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::array<int, 4> c = colour_of(x, y);
                for (int v : c) rgba.push_back(static_cast<std::uint8_t>(v));
            }
        return rgba;
    }

    struct result {
        int status;
        std::string errors;
    };

    // Runs the converter to its end and returns its exit code with what it wrote to standard
    // error. A death by signal becomes 128 plus the signal number, and -1 means it never started,
    // so a crash cannot pass for the ordinary refusal code 1.
    result convert(const fs::path& in, const fs::path& out) const
    {
        const fs::path err = dir_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // These strings must outlive the spawn call, because argv only points into them.
        const std::string program = ZM_TITLE_CONVERT, in_s = in.string(), out_s = out.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(in_s.c_str()),
                        const_cast<char*>(out_s.c_str()), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return {-1, "cannot start " + program};
        int status = 0;
        // The wait comes before the read, as the error text is complete only once the child has
        // ended.
        waitpid(pid, &status, 0);
        std::ifstream f(err);
        std::stringstream text;
        text << f.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
    }

    // Converts and reads back the raw picture, checking the screen rules.
    screen convert_ok(const fs::path& in)
    {
        const fs::path out = path("out.bin");
        const result r = convert(in, out);
        EXPECT_EQ(r.status, 0) << r.errors;
        std::ifstream f(out, std::ios::binary);
        std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(raw.size(), 64768u);
        // The size check above does not stop the function, so a short or absent output is padded
        // here to keep the slices below in range.
        raw.resize(64768);
        screen s{{raw.begin(), raw.begin() + 64000}, {raw.begin() + 64000, raw.end()}};
        // Converted pictures are held to the stricter rule: inside the area they may use entries
        // 10 to 245 only.
        expect_screen_rules(s, true);
        return s;
    }

    fs::path dir_;
};

// Turns an 8-bit colour into the palette's 6-bit scale by dropping two bits: 200 becomes 50 and 40
// becomes 10.
rgb dac(int r, int g, int b) { return {r >> 2, g >> 2, b >> 2}; }

// The quantizer may move a flat colour slightly when the picture also holds blends of it.
bool close(const rgb& a, const rgb& b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; }

TEST_F(converter, takes_a_full_screen_png_pixel_for_pixel)
{
    // Quadrants meeting at (160, 100); the border of the PNG is white and must go.
    const auto quadrant = [](int x, int y) -> std::array<int, 4> {
        if (!inside_area(x, y)) return {255, 255, 255, 255};
        if (y < 100) return x < 160 ? std::array{255, 0, 0, 255} : std::array{0, 255, 0, 255};
        return x < 160 ? std::array{0, 0, 255, 255} : std::array{255, 255, 0, 255};
    };
    write_png(path("screen.png"), width, height, make_rgba(width, height, quadrant));
    const screen s = convert_ok(path("screen.png"));
    int wrong = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const auto c = quadrant(x, y);
            // Equality is exact here, without the tolerance of close: four flat colours at screen
            // size leave nothing to blend or approximate.
            if (s.colour_at(x, y) != dac(c[0], c[1], c[2])) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // These two pixels touch the meeting point diagonally, so a shift of one pixel down or right,
    // or up or left, shows up in one of them.
    EXPECT_EQ(s.colour_at(159, 99), dac(255, 0, 0));
    EXPECT_EQ(s.colour_at(160, 100), dac(255, 255, 0));
}

TEST_F(converter, scales_other_sizes_to_cover_the_area)
{
    // A wide picture split left/right and a tall one split top/bottom: both
    // fill the whole area (no bars), cropped evenly, with the split centred.
    struct split_case {
        int w, h;
        bool vertical_split;
    };
    for (const split_case c : {split_case{64, 40, true}, split_case{40, 64, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const auto half = [&](int x, int y) -> std::array<int, 4> {
            const bool first = c.vertical_split ? x < c.w / 2 : y < c.h / 2;
            return first ? std::array{200, 40, 40, 255} : std::array{40, 40, 200, 255};
        };
        write_png(path("split.png"), c.w, c.h, make_rgba(c.w, c.h, half));
        const screen s = convert_ok(path("split.png"));
        const rgb first = dac(200, 40, 40), second = dac(40, 40, 200);
        // For this area the centre is (308 / 2, 213 / 2), or column 154 and row 106 after integer
        // division.
        const int mid_x = (left + right + 1) / 2, mid_y = (top + bottom + 1) / 2;
        for (int y = top; y <= bottom; y += 7)
            for (int x = left; x <= right; x += 7) {
                // Signed distance from the split along the axis that matters. Points from -4 to 4
                // are left unchecked, because blending there may give either colour or a mixture.
                const int along = c.vertical_split ? x - mid_x : y - mid_y;
                // Upscaling blends across one source pixel (about 5 screen pixels) at the split.
                if (along < -4) ASSERT_PRED2(close, s.colour_at(x, y), first) << x << "," << y;
                if (along > 4) ASSERT_PRED2(close, s.colour_at(x, y), second) << x << "," << y;
            }
        // The corners belong to the picture, not to a letterbox.
        EXPECT_PRED2(close, s.colour_at(left, top), first);
        // Steps of 7 end at column 303 and row 192, so the loop never reaches this corner and it
        // needs a check of its own.
        EXPECT_PRED2(close, s.colour_at(right, bottom), second);
    }
}

TEST_F(converter, quantizes_a_photo_into_its_own_entries_with_dithering)
{
    // Far more colours than entries: a smooth two-way colour field.
    const int w = 256, h = 160;
    const auto field = [](int x, int y) -> std::array<int, 4> { return {x, y * 255 / 159, 255 - (x + y) / 2, 255}; };
    write_png(path("photo.png"), w, h, make_rgba(w, h, field));
    const screen s = convert_ok(path("photo.png"));
    std::set<int> used;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) used.insert(s.at(x, y));
    EXPECT_GT(used.size(), 150u);
    // Each patch keeps the source's average colour there: scaled and cropped right.
    double worst = 0;
    // Walks whole 8 by 8 patches only; a strip at the right and bottom too narrow for another
    // patch is left out. Averaging 64 pixels evens out the dithering, which single pixels would
    // not.
    for (int by = top; by + 8 <= bottom; by += 8)
        for (int bx = left; bx + 8 <= right; bx += 8) {
            double sum[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const rgb c = s.colour_at(x, y);
                    sum[0] += c.r;
                    sum[1] += c.g;
                    sum[2] += c.b;
                }
            // The patch centre in the source (scaled to cover by height: 160 rows over 179).
            const double sy = ((by - top) + 4) * 160.0 / 179;
            // Screen pixels count as 5 units wide and 6 high, so 179 rows are 1,074 units and one
            // unit is about 0.149 source pixels. A screen column then spans about 0.745 source
            // columns.
            const double scale = 160.0 / (179 * 6.0);            // source pixels per screen unit
            // The 304 columns use about 226.4 of the 256 source columns, which leaves about 14.8
            // to cut on each side. The first patch, centred 4 columns in, therefore samples source
            // column 17.
            const double crop = (256 - 304 * 5 * scale) / 2;      // source columns cut on each side
            const double sx = crop + ((bx - left) + 4) * 5 * scale;
            const auto want = field(static_cast<int>(sx), static_cast<int>(sy));
            // The sum over 64 pixels becomes a mean in 6-bit units, and the 8-bit source value is
            // divided by 4 to match. One maximum over all patches and components is kept.
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(sum[k] / 64 - want[k] / 4.0));
        }
    EXPECT_LT(worst, 2.5) << "largest patch error in DAC units";
    // Dithered: neighbours mix entries, where plain mapping would give flat bands.
    int changes = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x < right; ++x) changes += s.at(x, y) != s.at(x + 1, y);
    // Of 303 * 179 = 54,237 horizontal neighbour pairs, more than a third must differ.
    EXPECT_GT(changes, (right - left) * (bottom - top + 1) / 3);
}

TEST_F(converter, shows_transparency_as_black)
{
    const auto clear_left = [](int x, int) -> std::array<int, 4> {
        // The transparent half is white underneath, so a converter that ignored alpha would give
        // (63, 63, 63) there instead of black.
        return x < 160 ? std::array{255, 255, 255, 0} : std::array{255, 255, 255, 255};
    };
    write_png(path("clear.png"), width, height, make_rgba(width, height, clear_left));
    const screen s = convert_ok(path("clear.png"));
    EXPECT_EQ(s.colour_at(40, 100), (rgb{0, 0, 0}));
    EXPECT_EQ(s.colour_at(250, 100), (rgb{63, 63, 63}));
}

TEST_F(converter, writes_a_source_the_build_compiles)
{
    write_png(path("small.png"), 4, 3, make_rgba(4, 3, [](int x, int y) -> std::array<int, 4> {
                  return {x * 60, y * 100, 128, 255};
              }));
    const result r = convert(path("small.png"), path("title_picture.cpp"));
    ASSERT_EQ(r.status, 0) << r.errors;
    std::ifstream f(path("title_picture.cpp"));
    std::stringstream text;
    text << f.rdbuf();
    // The same program is expected to write C++ source for this .cpp name, where convert_ok gets
    // raw bytes for out.bin. The test looks for the definition's opening line and does not compile
    // the text.
    EXPECT_NE(text.str().find("const title_picture_blocks title_blocks = {"), std::string::npos);
}

TEST_F(converter, refuses_what_is_not_a_readable_png)
{
    std::vector<std::uint8_t> good;
    {
        write_png(path("good.png"), 32, 20, make_rgba(32, 20, [](int x, int y) -> std::array<int, 4> {
                      return {x * 8, y * 12, 99, 255};
                  }));
        std::ifstream f(path("good.png"), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    std::vector<std::uint8_t> corrupted = good;
    // A PNG's signature and header chunk take its first 33 bytes and its end chunk the last 12, so
    // starting at 60 and stopping 20 short leaves both ends intact.
    for (std::size_t i = 60; i < corrupted.size() - 20; i += 7) corrupted[i] ^= 0x5a;  // inside the image data

    struct broken_case {
        const char* name;
        std::string bytes;
        bool exists;
    };
    const broken_case cases[] = {
        {"missing.png", "", false},
        {"empty.png", "", true},
        {"text.png", "this is not a picture\n", true},
        {"truncated.png", std::string(truncated.begin(), truncated.end()), true},
        {"corrupted.png", std::string(corrupted.begin(), corrupted.end()), true},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the converter opens it.
        if (c.exists) std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        // All cases share one output name, so a file left by one would also fail the cases after
        // it.
        const fs::path out = path("out.cpp");
        const result r = convert(path(c.name), out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(path(c.name).string() + ": cannot read PNG: "), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(out)) << "a failed conversion must leave no output for the build to use";
        EXPECT_FALSE(fs::exists(path("out.cpp.part")));
    }
}

}  // namespace
