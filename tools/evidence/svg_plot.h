// The report's plots, drawn as inline SVG by our own code: stacked panels that share an x axis of
// pass numbers, each with its series of points and, when given, a horizontal reference line (a
// speaker's calibrated resistance) and a band around it (the verdict's deviation). Every text is
// escaped; the markup needs no script, font or stylesheet of its own (colours are presentation
// attributes).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace evidence {

struct PlotPoint {
    double x = 0;     // a pass number
    double y = 0;     // the value, in the panel's unit
    std::string tip;  // shown on hover ("pass 2: 8.88009 ohm")
};

struct PlotPanel {
    std::string title;   // "impedance (ohm)"
    std::string kind;    // a class name for the panel ("impedance", "temperature", "excursion")
    std::string colour;  // the series' colour, an SVG colour ("#1f6fb2")
    std::vector<PlotPoint> points;  // in x order; the missing passes are simply absent
    std::optional<double> reference;
    std::string reference_label;  // drawn at the line's right end
    // A shaded band of acceptable values (the verdict's deviation around the reference); both
    // bounds or neither. The axis always takes it in, so that a tiny difference between a point
    // and the reference does not fill the panel.
    std::optional<double> band_lo;
    std::optional<double> band_hi;
    std::string band_label;  // its tooltip and the text at its bottom right
};

struct Plot {
    std::string label;  // the accessible name of the whole plot
    int x_min = 1;      // the first and the last pass number on the axis
    int x_max = 1;
    std::string x_label = "health pass";
    std::vector<PlotPanel> panels;
};

// An axis range for values lo..hi: bounds and a tick step of 1, 2 or 5 times a power of ten, with
// at most max_ticks + 1 ticks, lo and hi inside and a margin when they coincide.
struct Axis {
    double lo = 0;
    double hi = 1;
    double step = 1;
};
Axis NiceAxis(double lo, double hi, int max_ticks = 5);

// Geometry, in SVG user units, shared with the tests.
constexpr int kPlotWidth = 540;  // two plots side by side on a 1200-pixel window
constexpr int kPanelHeight = 150;
constexpr int kPlotLeft = 64;   // the frame's left edge: room for the tick labels
constexpr int kPlotRight = 24;  // margin right of the frame
constexpr int kPanelTop = 26;   // the frame's top in a panel: room for the title
constexpr int kFrameHeight = 96;

// The whole plot as one <svg class="plot"> element; markers false leaves out the points' circles
// (a line alone, for long runs).
std::string SvgPlot(const Plot& plot, bool markers = true);

}  // namespace evidence
