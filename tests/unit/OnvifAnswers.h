// What the small cameras of the ONVIF tests answer: the clock as a device tells it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace test {

// A GetSystemDateAndTime response with the device's UTC clock, `skew` ahead of this computer's.
inline std::string SystemDateAndTimeAnswer(std::chrono::seconds skew)
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now() + skew);
    const auto today = floor<days>(now);
    const year_month_day date{today};
    const hh_mm_ss time{now - today};
    char text[512];
    std::snprintf(text, sizeof text,
                  "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime>"
                  "<tt:Date><tt:Year>%d</tt:Year><tt:Month>%u</tt:Month><tt:Day>%u</tt:Day>"
                  "</tt:Date><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute>"
                  "<tt:Second>%d</tt:Second></tt:Time></tt:UTCDateTime>"
                  "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
                  int(date.year()), unsigned(date.month()), unsigned(date.day()),
                  int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

} // namespace test
