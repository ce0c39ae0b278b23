/*
 * Gathers figures in a list that lasts until the program ends and prints them in the order they
 * were recorded. One mutex covers both recording and printing. Printing does not clear the list,
 * so a second call would repeat the earlier rows.
 */
#include "report.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace spkbench {
namespace {

struct Row {
    std::string figure;
    double value;
    std::string unit;
    double limit;
    std::string limit_text;
};

std::mutex g_mu;
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

// Very small or large values keep three significant digits, others four: 25000000 becomes 2.5e+07,
// 0.01234567 becomes 0.01235.
std::string Number(double v) {
    char buf[64];
    if (v != 0 && (v < 0.001 || v >= 1e7)) {
        snprintf(buf, sizeof(buf), "%.3g", v);
    } else {
        snprintf(buf, sizeof(buf), "%.4g", v);
    }
    return buf;
}

}  // namespace

void Report(const std::string& figure, double value, const std::string& unit, double limit,
            const std::string& limit_text) {
    std::lock_guard<std::mutex> lock(g_mu);
    Rows().push_back({figure, value, unit, limit, limit_text});
}

void PrintReport() {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const Row& r : Rows()) {
        std::string ratio = r.limit > 0 ? Number(r.value / r.limit) : "";
        std::printf("| %s | %s %s | %s | %s |\n", r.figure.c_str(), Number(r.value).c_str(),
                    r.unit.c_str(), r.limit_text.c_str(), ratio.c_str());
    }
    std::fflush(stdout);
}

}  // namespace spkbench
