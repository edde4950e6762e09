// The build stamp: seconds since 1970 (UTC) turned into the date and time texts the banner
// prints, in the form the C compiler's __DATE__ and __TIME__ take ("Nov 26 2005", "18:07:56";
// a day below 10 is padded with a space). Evaluated at compile time for the module's own stamp.
#ifndef KESTAVOR_FRAMEWORK_BUILD_STAMP_H
#define KESTAVOR_FRAMEWORK_BUILD_STAMP_H

#include <cstdint>

namespace kestavor {

// The years the four-digit date can show: 1970-01-01 00:00:00 to 9999-12-31 23:59:59.
constexpr int64_t kLastStampEpoch = 253402300799LL;

struct BuildStamp {
    char date[12];  // "Mmm dd yyyy"
    char time[9];   // "hh:mm:ss"
};

constexpr BuildStamp makeBuildStamp(int64_t epoch) {
    BuildStamp s{};
    if (epoch < 0 || epoch > kLastStampEpoch) epoch = 0;
    const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int64_t days = epoch / 86400;
    int64_t secs = epoch % 86400;

    // Civil date from a day count (proleptic Gregorian calendar, eras of 400 years).
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));

    for (int i = 0; i < 3; ++i) s.date[i] = months[(month - 1) * 3 + i];
    s.date[3] = ' ';
    s.date[4] = day < 10 ? ' ' : static_cast<char>('0' + day / 10);
    s.date[5] = static_cast<char>('0' + day % 10);
    s.date[6] = ' ';
    for (int i = 3, y = year; i >= 0; --i, y /= 10) s.date[7 + i] = static_cast<char>('0' + y % 10);
    s.date[11] = '\0';

    int parts[3] = {static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                    static_cast<int>(secs % 60)};
    for (int i = 0; i < 3; ++i) {
        s.time[i * 3] = static_cast<char>('0' + parts[i] / 10);
        s.time[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
        if (i < 2) s.time[i * 3 + 2] = ':';
    }
    s.time[8] = '\0';
    return s;
}

}  // namespace kestavor

#endif
