// SPDX-License-Identifier: GPL-3.0-or-later
// quor: the Quorvel network's application form. Asks a BBS operator thirteen
// questions, writes the boxed application to QUORVEL.APP and tells the
// operator where to send it.
#include <new>
#include <string_view>
#include <system_error>

#include "application.h"
#include "console.h"
#include "output_file.h"

namespace form {

namespace {

// Runs the questionnaire from start to finish. main sets up the console and the output file first,
// then the table of questions is walked in order, each answer going into the shared answers
// through its row's member pointer. The long-distance question repeats until it gets a valid
// reply, and only then are the answers written out and committed.
struct question {
    std::string_view heading_before;  // a sub-heading on a line of its own, or none
    std::string_view prompt;
    std::string application_answers::*field;
};
constexpr question questions[] = {
    {"", "BBS Name: ", &application_answers::bbs_name},
    {"", "BBS Phone Number: ", &application_answers::bbs_phone_number},
    {"", "Maximum BBS Speed: ", &application_answers::maximum_bbs_speed},
    {"", "BBS Hours: ", &application_answers::bbs_hours},
    {"", "SysOp's Alias: ", &application_answers::sysop_alias},
    {"", "SysOp's Real Name: ", &application_answers::sysop_real_name},
    {"", "SysOp's Voice Phone: ", &application_answers::sysop_voice_phone},
    {"SysOp's Address", "Street Address: ", &application_answers::street_address},
    {"", "City: ", &application_answers::city},
    {"", "State: ", &application_answers::state},
    {"", "WWIVnet Address (if you have one): ", &application_answers::wwivnet_address},
    {"", "ICEnet Address (if you have one): ", &application_answers::icenet_address},
};
constexpr std::string_view long_distance_prompt = "Can you call Long Distance? (Y/N)";

application_answers answers;
float answer_accepted = 0;

void run_application_form() {
    // Opened before the first question, so a file that cannot be opened ends the run before the
    // operator has typed anything.
    open_for_output("quorvel.app");
    clear_screen();
    for (const auto &q : questions) {
        if (!q.heading_before.empty()) print_line(q.heading_before);
        answers.*q.field = input_line(q.prompt);
    }
    for (;;) {
        answers.long_distance = input_line(long_distance_prompt);
        // Compared in upper case, so "y" passes like "Y", while "yes" or an empty answer asks
        // again. The stored answer keeps the case it was typed in.
        if (upper_case(answers.long_distance) == "Y") answer_accepted = 1;
        if (upper_case(answers.long_distance) == "N") answer_accepted = 1;
        if (answer_accepted == 1) break;
        print_line("You must answer with either 'Y' or 'N' only!");
    }
    print_line("Thanks for showing interest in Quorvel!");
    print_line("");
    print_text("Writing to file..");
    write_application(answers);
    // Must come before "Done!": it empties the buffer and syncs the file, and a failure there ends
    // the run instead of returning here.
    commit_file();
    print_line("Done!");
    set_text_color(11);
    print_line("Written to file QUORVEL.APP");
    set_text_color(3);
    print_line("Return to one of the net addresses listed in the QUORVEL.APP file.");
    set_text_color(7);
    print_line("Press any key to continue . . .");
    while (poll_key().empty()) wait_for_key();
    end_program();
}

}  // namespace

}  // namespace form

int main() {
    try {
        form::console_start();
        form::output_file_start();
        form::run_application_form();
    } catch (const std::bad_alloc &) {
        form::startup_failure("Out of memory");
    } catch (const std::system_error &e) {
        // Only a lack of memory is reported like bad_alloc; any other system error is thrown on
        // unchanged.
        if (e.code() != std::errc::not_enough_memory) throw;
        form::startup_failure("Out of memory");
    }
}
