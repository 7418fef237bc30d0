#include "tray/shell/AskResumeText.h"

#include <algorithm>
#include <cwctype>

#include "tray/shell/FormatSize.h"

namespace {

std::wstring Shorten(const std::wstring& name, long long keep, long long tail)
{
    const long long length = static_cast<long long>(name.size());
    // Clamped, so that no head or tail reaches outside the name.
    keep = std::max(0LL, std::min(keep, length));
    tail = std::max(0LL, std::min(tail, length - keep));
    return name.substr(0, static_cast<std::size_t>(keep)) + L"..." +
           name.substr(static_cast<std::size_t>(length - tail));
}

std::wstring TwoDigits(int value) { return (value < 10 ? L"0" : L"") + std::to_wstring(value); }

}  // namespace

std::wstring AskSizeText(long long bytes)
{
    if (bytes >= 1 && bytes <= 10)
        return L"0.01KB";
    return GetFormatSize<long long>(bytes, 0, 2);
}

std::wstring ExtensionOf(const std::wstring& fileName)
{
    const std::wstring::size_type point = fileName.rfind(L'.');
    return point == std::wstring::npos ? std::wstring() : fileName.substr(point + 1);
}

std::wstring ShortenFileName(const std::wstring& name, double available, double labelWidth, double nameWidth)
{
    if (nameWidth <= 0 || available >= labelWidth + nameWidth)
        return name;
    const double extension = static_cast<double>(ExtensionOf(name).size());
    const long long keep =
        static_cast<long long>(static_cast<double>(name.size()) * (available - labelWidth) / nameWidth - extension - 8);
    return Shorten(name, keep, static_cast<long long>(extension) + 5);
}

std::wstring ShortenAutoName(const std::wstring& name, std::size_t stemLength, double available, double labelWidth,
                             double nameWidth)
{
    if (nameWidth <= 0 || available >= labelWidth + nameWidth)
        return name;
    const long long tail = static_cast<long long>(name.size()) - static_cast<long long>(stemLength) + 4;
    const long long keep = static_cast<long long>(
        static_cast<double>(name.size()) * (available - labelWidth) / nameWidth - static_cast<double>(tail) - 3);
    return Shorten(name, keep, tail);
}

std::wstring AskDateText(const std::tm& local, const std::wstring& language,
                         const std::function<std::wstring(const std::wstring&)>& text)
{
    static const wchar_t* const MONTHS[] = {L"ID_ASK_JANUARY", L"ID_ASK_FEBRUARY", L"ID_ASK_MARCH",
                                            L"ID_ASK_APRIL",   L"ID_ASK_MAY",      L"ID_ASK_JUNE",
                                            L"ID_ASK_JULY",    L"ID_ASK_AUGUST",   L"ID_ASK_SEPTEMBER",
                                            L"ID_ASK_OCTOBER", L"ID_ASK_NOVEMBER", L"ID_ASK_DECEMBER"};
    static const wchar_t* const DAYS[] = {L"ID_ASK_SUN", L"ID_ASK_MON", L"ID_ASK_TUE", L"ID_ASK_WED",
                                          L"ID_ASK_THU", L"ID_ASK_FRI", L"ID_ASK_SAT"};
    const std::wstring year = std::to_wstring(local.tm_year + 1900);
    const std::wstring month = text(MONTHS[std::min(std::max(local.tm_mon, 0), 11)]);
    const std::wstring day = TwoDigits(local.tm_mday);
    const std::wstring weekday = text(DAYS[std::min(std::max(local.tm_wday, 0), 6)]);
    const std::wstring clock =
        TwoDigits(local.tm_hour) + L":" + TwoDigits(local.tm_min) + L":" + TwoDigits(local.tm_sec);
    const std::wstring half = text(local.tm_hour < 12 ? L"ID_ASK_AM" : L"ID_ASK_PM");
    std::wstring lower = language;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    if (lower == L"kr")
        return year + L"-" + month + L"-" + day + L" " + weekday + L", " + half + L" " + clock;
    return weekday + L", " + month + L" " + day + L", " + year + L", " + clock + L" " + half;
}

std::wstring SaveAsFilter(const std::wstring& fileName)
{
    const std::wstring all = L"All files (*.*)|*.*";
    const std::wstring::size_type point = fileName.rfind(L'.');
    if (point == std::wstring::npos)
        return all;
    const std::wstring extension = fileName.substr(point);  // with the point
    std::wstring upper = extension.substr(1);
    std::wstring lower = extension;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return std::towupper(c); });
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    return upper + L" files (*" + extension + L")|*" + lower + L"|" + all;
}
