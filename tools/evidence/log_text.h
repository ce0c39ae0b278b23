// A text of a log record (its message, tag or time stamp), held once for all records that share
// it. A module's log repeats a few hundred texts hundreds of thousands of times (the monitor's
// value lines, the lookups, the playback calls), and a replayed start holds every one of its
// records, and the replay's own run's as well: each record holds a reference to the one copy
// instead of a string of its own. Equal texts are the same copy, so comparing two is comparing
// two numbers.
//
// The copies live in one process-wide table, safe to use from several threads at once (the
// fleet reader reads files in parallel); a copy goes when the last record referring to it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace evidence {

class LogText {
  public:
    LogText() noexcept = default;
    explicit LogText(std::string_view text);
    LogText(const LogText& other) noexcept;
    LogText(LogText&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    ~LogText() { Drop(); }

    LogText& operator=(const LogText& other) noexcept;
    LogText& operator=(LogText&& other) noexcept;
    LogText& operator=(std::string_view text) { return *this = LogText(text); }
    LogText& operator=(const std::string& text) { return *this = LogText(text); }
    LogText& operator=(const char* text) { return *this = LogText(std::string_view(text)); }
    LogText& assign(const char* data, size_t size) { return *this = std::string_view(data, size); }
    void clear() { *this = LogText(); }

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    std::string_view view() const { return str(); }

    size_t size() const { return str().size(); }
    size_t length() const { return str().size(); }
    bool empty() const { return id_ == 0; }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    char operator[](size_t i) const { return str()[i]; }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }

    size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
    size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
    size_t rfind(std::string_view s, size_t pos = std::string::npos) const {
        return view().rfind(s, pos);
    }
    size_t rfind(char c, size_t pos = std::string::npos) const { return view().rfind(c, pos); }
    size_t find_first_of(std::string_view s, size_t pos = 0) const {
        return view().find_first_of(s, pos);
    }
    size_t find_first_not_of(std::string_view s, size_t pos = 0) const {
        return view().find_first_not_of(s, pos);
    }
    size_t find_last_of(std::string_view s, size_t pos = std::string::npos) const {
        return view().find_last_of(s, pos);
    }
    size_t find_last_not_of(std::string_view s, size_t pos = std::string::npos) const {
        return view().find_last_not_of(s, pos);
    }
    int compare(std::string_view s) const { return view().compare(s); }
    int compare(size_t pos, size_t n, std::string_view s) const {
        return view().compare(pos, n, s);
    }
    std::string substr(size_t pos = 0, size_t n = std::string::npos) const {
        return str().substr(pos, n);
    }

    // The same copy: the same text.
    friend bool operator==(const LogText& a, const LogText& b) { return a.id_ == b.id_; }
    friend bool operator!=(const LogText& a, const LogText& b) { return a.id_ != b.id_; }
    friend bool operator==(const LogText& a, std::string_view b) { return a.view() == b; }
    friend bool operator!=(const LogText& a, std::string_view b) { return a.view() != b; }
    friend bool operator==(std::string_view a, const LogText& b) { return a == b.view(); }
    friend bool operator!=(std::string_view a, const LogText& b) { return a != b.view(); }
    friend bool operator<(const LogText& a, const LogText& b) { return a.view() < b.view(); }

    friend std::string operator+(const LogText& a, std::string_view b) {
        std::string s = a.str();
        s.append(b.data(), b.size());
        return s;
    }
    friend std::string operator+(std::string_view a, const LogText& b) {
        std::string s(a);
        s += b.str();
        return s;
    }
    friend std::string operator+(const LogText& a, char b) { return a.str() + b; }
    friend std::string operator+(char a, const LogText& b) { return a + b.str(); }
    friend std::string operator+(const LogText& a, const LogText& b) { return a.str() + b.str(); }

    friend std::ostream& operator<<(std::ostream& out, const LogText& text);

    struct Entry;

    // How many distinct texts the table holds now (for tests: a text goes with its last user).
    static size_t Held();

  private:
    void Drop() noexcept;

    uint32_t id_ = 0;  // the text's number in the table; 0: the empty text
};

}  // namespace evidence
