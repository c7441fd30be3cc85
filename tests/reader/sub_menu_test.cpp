// SPDX-License-Identifier: GPL-3.0-or-later
// The movie menu, the BBS list's two pages and the class file: which program
// runs with which file, where the screen is cleared, and the ways back.
#include "reader_run.h"

namespace {

using reader_test::main_menu;
using reader_test::reader_run;
using strings = std::vector<std::string>;

const std::string movie = "menu.com|movie.mnu";
const std::string page1 = "menu.com|bbs.mnu";
const std::string page2 = "menu.com|bbs2.mnu";

struct sub_menu_case {
    const char *keys;  // after the main menu has shown once
    strings ran;       // what ran after that
    std::string top;   // the top line then: each program marks its letter
};

// M is menu.com, V view.com, L list.com, B bv.com. The main menu and the
// movie menu draw over what is there; the BBS list pages clear first.
const sub_menu_case sub_menu_cases[] = {
    // Movie menu.
    {"C", {movie}, "MM"},
    {"Ca", {movie, "list.com|movie.1", movie}, "MMLM"},
    {"CB", {movie, "list.com|movie.2", movie}, "MMLM"},
    {"Cc", {movie, "list.com|movie.3", movie}, "MMLM"},
    {"Cx", {movie, movie}, "MMM"},
    {"Cq", {movie, main_menu}, "MMM"},
    {"CQ", {movie, main_menu}, "MMM"},
    {"CaqC", {movie, "list.com|movie.1", movie, main_menu, movie}, "MMLMMM"},
    // BBS list, page 1.
    {"F", {page1}, "M"},
    {"Fa", {page1, "bv.com|bbs.1", page1}, "M"},
    {"Fb", {page1, "view.com|bbs.2", page1}, "M"},
    {"Fc", {page1, "view.com|bbs.3", page1}, "M"},
    {"Fd", {page1, "bv.com|bbs.4", page1}, "M"},
    {"Fe", {page1, "bv.com|bbs.5", page1}, "M"},
    {"Ff", {page1, "view.com|bbs.6", page1}, "M"},
    {"Fg", {page1, "view.com|bbs.7", page1}, "M"},
    {"Fh", {page1, "view.com|bbs.8", page1}, "M"},
    {"Fi", {page1, "bv.com|bbs.9", page1}, "M"},
    {"Fj", {page1, "view.com|bbs.10", page1}, "M"},
    {"Fk", {page1, "view.com|bbs.11", page1}, "M"},
    {"Fl", {page1, "view.com|bbs.12", page1}, "M"},
    {"Fm", {page1, "view.com|bbs.13", page1}, "M"},
    {"Fn", {page1, "view.com|bbs.14", page1}, "M"},
    {"FO", {page1, "view.com|bbs.15", page1}, "M"},
    {"Fx", {page1, page1}, "M"},
    {"Fq", {page1, main_menu}, "MM"},
    {"FQ", {page1, main_menu}, "MM"},
    // Page 2: no way back to page 1; its Q ends both pages.
    {"Fp", {page1, page2}, "M"},
    {"FP", {page1, page2}, "M"},
    {"Fpa", {page1, page2, "view.com|bbs2.1", page2}, "M"},
    {"Fpb", {page1, page2, "view.com|bbs2.2", page2}, "M"},
    {"Fpc", {page1, page2, "bv.com|bbs2.3", page2}, "M"},
    {"Fpd", {page1, page2, "bv.com|bbs2.4", page2}, "M"},
    {"Fpe", {page1, page2, "bv.com|bbs2.5", page2}, "M"},
    {"Fpf", {page1, page2, "bv.com|bbs2.6", page2}, "M"},
    {"Fpg", {page1, page2, "bv.com|bbs2.7", page2}, "M"},
    {"Fph", {page1, page2, "bv.com|bbs2.8", page2}, "M"},
    {"Fpi", {page1, page2, "bv.com|bbs2.9", page2}, "M"},
    {"FpJ", {page1, page2, "bv.com|bbs2.10", page2}, "M"},
    {"Fpp", {page1, page2, "view.com|bbs.16", page2}, "M"},
    {"Fpk", {page1, page2, page2}, "M"},
    {"Fpq", {page1, page2, main_menu}, "MM"},
    {"FpQF", {page1, page2, main_menu, page1}, "M"},
    // Class file: no menu, no key.
    {"G", {"list.com|class.dat", main_menu}, "MLM"},
    // Extended keys: the 0 runs one more pass, then the scan code's letter acts.
    {"C<f7>", {movie, movie, "list.com|movie.1", movie}, "MMMLM"},
    {"C<f8>", {movie, movie, "list.com|movie.2", movie}, "MMMLM"},
    {"C<f9>", {movie, movie, "list.com|movie.3", movie}, "MMMLM"},
    {"C<pgdn>", {movie, movie, main_menu}, "MMMM"},
    {"C<f1>", {movie, movie, movie}, "MMMM"},
    {"F<down>", {page1, page1, page2}, "M"},
    {"F<pgdn>", {page1, page1, main_menu}, "MM"},
    {"F<left>", {page1, page1, "view.com|bbs.11", page1}, "M"},
    {"F<right>", {page1, page1, "view.com|bbs.13", page1}, "M"},
    {"F<end>", {page1, page1, "view.com|bbs.15", page1}, "M"},
    {"F<f1>", {page1, page1, page1}, "M"},
    {"Fp<down>", {page1, page2, page2, "view.com|bbs.16", page2}, "M"},
    {"Fp<pgdn>", {page1, page2, page2, main_menu}, "MM"},
};

TEST(sub_menus, run_their_tables_and_lead_back_to_the_main_menu) {
    for (const auto &c : sub_menu_cases) {
        SCOPED_TRACE(c.keys);
        reader_run r;
        r.stub_script("menu.com", "mark M");
        r.stub_script("view.com", "mark V");
        r.stub_script("list.com", "mark L");
        r.stub_script("bv.com", "mark B");
        r.begin();
        ASSERT_TRUE(r.step("x"));
        ASSERT_TRUE(r.step(c.keys));
        EXPECT_EQ(r.log_from(1), c.ran);
        // Nothing else on the screen: no quit question, no article left over.
        EXPECT_EQ(r.screen_text(), c.top + std::string(25, '\n'));
    }
}

TEST(sub_menus, without_menu_com_the_bbs_pages_stay_blank_and_keys_still_act) {
    reader_run r({"view.com", "bv.com"});
    r.stub_script("view.com", "mark V");
    r.begin();
    ASSERT_TRUE(r.step("xF"));
    EXPECT_EQ(r.screen_text(), std::string(25, '\n'));
    ASSERT_TRUE(r.step("bp"));  // page 1 cleared away the article; so does page 2
    EXPECT_EQ(r.screen_text(), std::string(25, '\n'));
    ASSERT_TRUE(r.step("pq"));
    EXPECT_EQ(r.log(), (strings{"view.com|bbs.2", "view.com|bbs.16"}));
}

}  // namespace
