// The per-speaker plot of the report, from the start's health passes.
#include <cstdio>

#include "html_text.h"
#include "report_parts.h"
#include "svg_plot.h"

namespace evidence {
namespace {

// Indexed by amplifier number, so the order is part of the meaning: amp 2 gives "Left Bottom". The
// bound in Position() has to match the length of this array.
const char* const kPositions[] = {"Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"};

// The log's own wording wins: first a calibration record of this amplifier, then the first health
// pass that names it, then the fixed table. An amplifier outside 0 to 3 with no name in the log
// yields an empty string.
std::string Position(const ModuleStart& start, int amp) {
    for (const CalibrationRecord& r : start.bring_up.records) {
        if (r.amp == amp && !r.position.empty()) return r.position;
    }
    for (const HealthPass& p : start.passes) {
        const SpeakerHealth* s = p.Find(amp);
        if (s != nullptr && !s->position.empty()) return s->position;
    }
    return amp >= 0 && amp < 4 ? kPositions[amp] : "";
}

std::string Ohms6(double ohms) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.6f", ohms);
    return text;
}

// Markers for every pass make a long log's plot unreadable and the page heavy; past this many
// passes the line alone shows the course.
constexpr size_t kMaxMarkers = 200;

}  // namespace

// The first record of the amplifier decides. Its raw CAL_R word is converted when it is nonzero;
// with a zero word the ohm value stored beside it is returned instead, which may itself be 0.
// Callers take 0 as "no calibration known".
double CalibratedOhms(const ModuleStart& start, int amp) {
    for (const CalibrationRecord& r : start.bring_up.records) {
        if (r.amp != amp) continue;
        if (r.cal_r != 0) return r.Ohms();
        return r.cal_r_ohm;
    }
    return 0;
}

std::string SpeakerPlot(const ModuleStart& start, int amp, double calibrated,
                        double deviation_percent) {
    std::string position = Position(start, amp);
    Plot plot;
    plot.label = "speaker " + std::to_string(amp) + " (" + position + ") across the health passes";
    plot.x_min = 1;
    plot.x_max = start.passes.empty() ? 1 : static_cast<int>(start.passes.size());

    // Fills in what each panel has whatever the log holds. Reference line and band stay at their
    // defaults unless a calibration is found below.
    auto panel = [](const char* title, const char* kind, const char* colour) {
        PlotPanel p;
        p.title = title;
        p.kind = kind;
        p.colour = colour;
        return p;
    };
    PlotPanel impedance = panel("impedance (ohm)", "impedance", "#1f6fb2");
    PlotPanel temperature = panel("temperature (C)", "temperature", "#c0392b");
    PlotPanel excursion = panel("excursion (mm)", "excursion", "#2e8b57");
    // A positive value from the caller takes precedence over the start's own record. If neither
    // gives one, the impedance is drawn without reference or band.
    if (calibrated <= 0) calibrated = CalibratedOhms(start, amp);
    if (calibrated > 0) {
        impedance.reference = calibrated;
        impedance.reference_label = "calibration " + Ohms6(calibrated) + " ohm";
        if (deviation_percent > 0) {
            // With 8 ohm and 10 percent the band runs from 7.2 to 8.8 ohm.
            impedance.band_lo = calibrated * (1 - deviation_percent / 100);
            impedance.band_hi = calibrated * (1 + deviation_percent / 100);
            impedance.band_label = "within " + FormatNumber(deviation_percent) + "% of calibration";
        }
    }
    // A point's tip is shown only on its marker: without markers the points are values alone,
    // which for tens of thousands of passes is megabytes less.
    bool markers = start.passes.size() <= kMaxMarkers;
    auto tip = [markers](const std::string& at, double value, const char* unit) {
        return markers ? at + FormatNumber(value) + unit : std::string();
    };
    for (PlotPanel* p : {&impedance, &temperature, &excursion})
        p->points.reserve(start.passes.size());
    for (size_t i = 0; i < start.passes.size(); i++) {
        const HealthPass& pass = start.passes[i];
        const SpeakerHealth* s = pass.Find(amp);
        // A skipped pass leaves a hole in the points but keeps its place on the axis, since x
        // comes from the loop index.
        if (s == nullptr || s->disabled) continue;
        double x = static_cast<double>(i + 1);
        // The tip shows the pass number from the log when it is positive, else the position in the
        // list, so it can differ from x when the log starts late.
        std::string at =
                markers ? "pass " + std::to_string(pass.number > 0 ? pass.number : int(i + 1)) +
                                  ": "
                        : std::string();
        if (std::optional<double> ohm = s->ImpedanceOhm()) {
            impedance.points.push_back({x, *ohm, tip(at, *ohm, " ohm")});
        }
        // Each reading is optional by itself: a pass with a temperature but no excursion adds a
        // point to one panel and none to the other.
        if (s->temperature_c) {
            temperature.points.push_back({x, *s->temperature_c, tip(at, *s->temperature_c, " C")});
        }
        if (s->excursion_mm) {
            excursion.points.push_back({x, *s->excursion_mm, tip(at, *s->excursion_mm, " mm")});
        }
    }
    plot.panels.push_back(std::move(impedance));
    plot.panels.push_back(std::move(temperature));
    plot.panels.push_back(std::move(excursion));
    // The same flag that decided whether tips were built is handed on, so points without tips are
    // drawn without markers.
    std::string svg = SvgPlot(plot, markers);
    std::string caption = "speaker " + std::to_string(amp) + " (" + position + ")";
    return "<figure class=\"speaker-plot\" data-amp=\"" + std::to_string(amp) + "\"><figcaption>" +
           HtmlEscape(caption) + "</figcaption>" + svg + "</figure>";
}

}  // namespace evidence
