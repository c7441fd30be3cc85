// SPDX-License-Identifier: GPL-3.0-or-later
// The application: the operator's thirteen answers and the boxed file that
// holds them, QUORVEL.APP.
#pragma once

#include <string>

namespace form {

struct application_answers {
    std::string bbs_name;
    std::string bbs_phone_number;
    std::string maximum_bbs_speed;
    std::string bbs_hours;
    std::string sysop_alias;
    std::string sysop_real_name;
    std::string sysop_voice_phone;
    std::string street_address;
    std::string city;
    std::string state;
    std::string wwivnet_address;
    std::string icenet_address;
    std::string long_distance;  // Y or N, in either case
};

// Writes the application's rows to the open output file, with three
// progress dots on the screen.
void write_application(const application_answers &answers);

}  // namespace form
