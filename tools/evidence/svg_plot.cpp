/*
 * Draws stacked panels as one SVG string. SvgPlot sizes the picture and gives each panel a
 * PanelDrawer with its vertical offset; the drawer's constructor fixes the y axis through
 * NiceAxis, and Draw then emits the frame, ticks, band, reference line and series. X and Y map
 * data to SVG units for all of these, so the parts line up only because they share one axis.
 * Caller-supplied text passes through HtmlEscape and coordinates mostly through Coord.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "html_text.h"

namespace evidence {
namespace {

constexpr int kXLabelHeight = 22;
constexpr double kMinLabelledBand = 40;  // the height a band needs to carry its text

// One SVG coordinate: two decimals are finer than a screen pixel.
std::string Coord(double v) {
    char text[32];
    // The fixed two decimals guarantee a point in the text, so stripping zeros stops there and
    // cannot eat into the integer part: "100.00" becomes "100." and then "100", "64.50" becomes
    // "64.5".
    std::snprintf(text, sizeof(text), "%.2f", v);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

// Holds references to the plot and the panel, not copies, so both must outlive the drawer; SvgPlot
// uses it as a temporary within one statement.
class PanelDrawer {
  public:
    PanelDrawer(const Plot& plot, const PlotPanel& panel, int top, bool markers)
        : plot_(plot), panel_(panel), top_(top), markers_(markers) {
        double lo = 0, hi = 0;
        bool any = false;
        // Widens the range by one value. The first finite value replaces the initial zeros, which
        // would otherwise pull 0 into the axis; NaN and infinities are passed over.
        auto take = [&](double v) {
            if (!std::isfinite(v)) return;
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        };
        for (const PlotPoint& p : panel_.points) take(p.y);
        if (panel_.reference) take(*panel_.reference);
        if (HasBand()) {
            take(*panel_.band_lo);
            take(*panel_.band_hi);
        }
        // With nothing finite to show, lo and hi are both 0 and NiceAxis returns -1 to 1 in steps
        // of 0.5, so an empty panel still has a usable scale.
        axis_ = NiceAxis(lo, hi);
    }

    std::string Draw() const {
        std::string out = "<g class=\"panel " + HtmlEscape(panel_.kind) + "\">";
        out += "<text class=\"panel-title\" x=\"" + Coord(kPlotLeft) + "\" y=\"" +
               Coord(top_ + kPanelTop - 8) +
               "\" font-size=\"13\" font-weight=\"600\" fill=\"#222\">" + HtmlEscape(panel_.title) +
               "</text>";
        out += "<rect class=\"frame\" x=\"" + Coord(kPlotLeft) + "\" y=\"" +
               Coord(top_ + kPanelTop) + "\" width=\"" + Coord(FrameWidth()) + "\" height=\"" +
               Coord(kFrameHeight) + "\" fill=\"#fbfbfd\" stroke=\"#888\" stroke-width=\"1\"/>";
        // SVG paints in document order, so this sequence is the layering: the band's opaque fill
        // covers the grid lines, and the reference and the series must come after it to stay
        // visible.
        out += YTicks() + XTicks();
        if (HasBand()) out += Band();
        if (panel_.reference) out += Reference();
        out += Series();
        out += "</g>";
        return out;
    }

  private:
    double FrameWidth() const { return kPlotWidth - kPlotLeft - kPlotRight; }
    double X(double x) const {
        // Half a pass of room on either side, so that the first and last points sit inside.
        double lo = plot_.x_min - 0.5, hi = std::max(plot_.x_max, plot_.x_min) + 0.5;
        // The half pass on both sides also keeps the divisor at 1 or more. A plot of pass 1 alone
        // spans 0.5 to 1.5, and the point lands at 64 + 0.5 * 452 = 290, the middle of the frame.
        return kPlotLeft + (x - lo) / (hi - lo) * FrameWidth();
    }
    // SVG's y grows downwards, so the value is subtracted from the frame's bottom: axis_.lo sits
    // on the bottom edge and axis_.hi on the top. NiceAxis keeps hi above lo, which the division
    // relies on.
    double Y(double y) const {
        double frame_top = top_ + kPanelTop;
        return frame_top + kFrameHeight - (y - axis_.lo) / (axis_.hi - axis_.lo) * kFrameHeight;
    }

    // A tick's value with the decimals its step needs, so that neighbours never read alike.
    std::string TickText(double v) const {
        // A step of 0.5 has a logarithm of about -0.3, floored to -1, hence one decimal; a step of
        // 20 gives -1 and is raised to 0. The 1e-9 keeps a power of ten such as 0.01 from dropping
        // to the next decade through rounding.
        int decimals = -static_cast<int>(std::floor(std::log10(axis_.step) + 1e-9));
        if (decimals < 0) decimals = 0;
        if (decimals > 9) decimals = 9;
        char text[48];
        std::snprintf(text, sizeof(text), "%.*f", decimals, v);
        return text;
    }

    std::string YTicks() const {
        std::string out;
        // The quotient is whole up to rounding error, so it is rounded to the nearest integer. An
        // axis of -1 to 1 with step 0.5 gives 4 and thus five ticks, both ends included.
        int count = static_cast<int>(std::floor((axis_.hi - axis_.lo) / axis_.step + 0.5));
        for (int i = 0; i <= count; i++) {
            double v = axis_.lo + i * axis_.step;
            if (std::fabs(v) < axis_.step * 1e-9) v = 0;  // no "-0" from the sum's rounding
            double y = Y(v);
            out += "<line class=\"grid\" x1=\"" + Coord(kPlotLeft) + "\" x2=\"" +
                   Coord(kPlotLeft + FrameWidth()) + "\" y1=\"" + Coord(y) + "\" y2=\"" + Coord(y) +
                   "\" stroke=\"#e2e2e8\" stroke-width=\"1\"/>";
            out += "<text class=\"tick\" x=\"" + Coord(kPlotLeft - 6) + "\" y=\"" + Coord(y + 4) +
                   "\" font-size=\"11\" text-anchor=\"end\" fill=\"#444\">" + TickText(v) +
                   "</text>";
        }
        return out;
    }

    // The first pass, then round pass numbers (a step of 1, 2 or 5 times a power of ten) with at
    // most ten of them, so that a long run reads 1, 2000, 4000 ...
    std::vector<int> XTickValues() const {
        int first = plot_.x_min, last = std::max(plot_.x_max, plot_.x_min);
        long step = 1;
        // The inner break leaves only the inner loop; the outer condition then sees the same step
        // and stops. For passes 1 to 12000 the difference is 11999: step 1000 still gives 11, step
        // 2000 gives 5 and is taken.
        for (long power = 1; (last - first) / step > 10; power *= 10) {
            for (long m : {1L, 2L, 5L}) {
                step = m * power;
                if ((last - first) / step <= 10) break;
            }
        }
        std::vector<int> ticks = {first};
        // Starts at the first multiple of step above first: for first 1 and step 2000 that is (0 +
        // 1) * 2000.
        for (long x = (first / step + 1) * step; x <= last; x += step) {
            // A round number right beside the first would print over it.
            if (step > 1 && x - first < step / 2) continue;
            ticks.push_back(static_cast<int>(x));
        }
        return ticks;
    }

    std::string XTicks() const {
        std::string out;
        double bottom = top_ + kPanelTop + kFrameHeight;
        for (int x : XTickValues()) {
            out += "<text class=\"tick\" x=\"" + Coord(X(x)) + "\" y=\"" + Coord(bottom + 15) +
                   "\" font-size=\"11\" text-anchor=\"middle\" fill=\"#444\">" + std::to_string(x) +
                   "</text>";
        }
        return out;
    }

    // The constructor and Draw both ask this, so a band that is drawn has also been taken into the
    // axis and lies inside the frame. One missing or non-finite bound means no band at all.
    bool HasBand() const {
        return panel_.band_lo && panel_.band_hi && std::isfinite(*panel_.band_lo) &&
               std::isfinite(*panel_.band_hi);
    }

    std::string Band() const {
        // The larger value has the smaller y, so it gives the top edge. Taking max and min accepts
        // the bounds in either order and keeps the rectangle's height from going negative.
        double top = Y(std::max(*panel_.band_lo, *panel_.band_hi));
        double bottom = Y(std::min(*panel_.band_lo, *panel_.band_hi));
        std::string out = "<rect class=\"band\" x=\"" + Coord(kPlotLeft) + "\" y=\"" + Coord(top) +
                          "\" width=\"" + Coord(FrameWidth()) + "\" height=\"" +
                          Coord(bottom - top) + "\" fill=\"#e3f1e6\"><title>" +
                          HtmlEscape(panel_.band_label) + "</title></rect>";
        // A thin band keeps its text in the tooltip: written out it would run into the reference
        // line's label.
        if (bottom - top < kMinLabelledBand) return out;
        out += "<text class=\"band-label\" x=\"" + Coord(kPlotLeft + FrameWidth() - 4) + "\" y=\"" +
               Coord(bottom - 4) + "\" font-size=\"10\" text-anchor=\"end\" fill=\"#4a7d57\">" +
               HtmlEscape(panel_.band_label) + "</text>";
        return out;
    }

    std::string Reference() const {
        // For a panel at top_ 0 the label's limit is 38: a line at y 40 would put its text at 35,
        // so it goes below at 53, while a line at 43 keeps it above at 38.
        double y = Y(*panel_.reference);
        std::string out = "<line class=\"reference\" x1=\"" + Coord(kPlotLeft) + "\" x2=\"" +
                          Coord(kPlotLeft + FrameWidth()) + "\" y1=\"" + Coord(y) + "\" y2=\"" +
                          Coord(y) +
                          "\" stroke=\"#d9822b\" stroke-width=\"2\" stroke-dasharray=\"6 4\">";
        out += "<title>" + HtmlEscape(panel_.reference_label) + "</title></line>";
        // Above the line, unless that would leave the frame; then below it.
        double label_y = y - 5 < top_ + kPanelTop + 12 ? y + 13 : y - 5;
        out += "<text class=\"reference-label\" x=\"" + Coord(kPlotLeft + FrameWidth() - 4) +
               "\" y=\"" + Coord(label_y) +
               "\" font-size=\"11\" text-anchor=\"end\" fill=\"#b5651d\">" +
               HtmlEscape(panel_.reference_label) + "</text>";
        return out;
    }

    std::string Series() const {
        // Points are joined in the order given, without sorting, so they must arrive in x order. A
        // non-finite value is left out and the line runs straight from its predecessor to its
        // successor.
        std::vector<const PlotPoint*> shown;
        for (const PlotPoint& p : panel_.points) {
            if (std::isfinite(p.y)) shown.push_back(&p);
        }
        if (shown.empty()) {
            return "<text class=\"no-data\" x=\"" + Coord(kPlotLeft + FrameWidth() / 2) +
                   "\" y=\"" + Coord(top_ + kPanelTop + kFrameHeight / 2 + 4) +
                   "\" font-size=\"12\" text-anchor=\"middle\" fill=\"#777\">no value in any "
                   "pass</text>";
        }
        std::string colour = HtmlEscape(panel_.colour.empty() ? "#1f6fb2" : panel_.colour);
        std::string out;
        // A lone point with markers on is shown by its circle, so the polyline is left out.
        if (shown.size() > 1 || !markers_) {
            out += "<polyline class=\"series\" fill=\"none\" stroke=\"" + colour +
                   "\" stroke-width=\"2\" points=\"";
            for (size_t i = 0; i < shown.size(); i++) {
                if (i > 0) out += ' ';
                out += Coord(X(shown[i]->x)) + "," + Coord(Y(shown[i]->y));
            }
            out += "\"/>";
        }
        for (const PlotPoint* p : shown) {
            if (!markers_) break;
            out += "<circle class=\"point\" cx=\"" + Coord(X(p->x)) + "\" cy=\"" + Coord(Y(p->y)) +
                   "\" r=\"4\" fill=\"" + colour + "\" stroke=\"#fff\" stroke-width=\"1\"><title>" +
                   HtmlEscape(p->tip) + "</title></circle>";
        }
        return out;
    }

    const Plot& plot_;
    const PlotPanel& panel_;
    int top_;
    bool markers_;
    Axis axis_;
};

}  // namespace

Axis NiceAxis(double lo, double hi, int max_ticks) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return Axis{};
    if (lo > hi) std::swap(lo, hi);
    // Keeps the division below from dividing by zero or a negative number.
    if (max_ticks < 1) max_ticks = 1;
    // The tolerance is relative to hi, so values differing only by rounding count as one. A lone 8
    // is widened by 5% to 7.6 to 8.4, which then gets step 0.2.
    if (hi - lo <= std::fabs(hi) * 1e-9) {
        // One value: a range around it, so that the point sits in the middle.
        double margin = std::fabs(lo) > 0 ? std::fabs(lo) * 0.05 : 1.0;
        lo -= margin;
        hi += margin;
    }
    double raw = (hi - lo) / max_ticks;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    // The candidates go past 10 because rounding both bounds outwards can add intervals. For 4 to
    // 41, raw is 7.4 and power 1: steps 1, 2 and 5 need 37, 19 and 9 intervals, and 10 needs 5. If
    // none fits, as with max_ticks 1 and a range across zero, the last candidate stays.
    for (double m : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
        step = m * power;
        // The 1e-9 absorbs division error: 0.3 / 0.1 comes out just under 3, and a plain floor
        // would add an empty interval below. The bounds computed after the loop must use the same
        // tolerance, or their interval count could differ from the one tested here.
        if (std::ceil(hi / step - 1e-9) - std::floor(lo / step + 1e-9) <= max_ticks) break;
    }
    Axis axis;
    axis.step = step;
    axis.lo = std::floor(lo / step + 1e-9) * step;
    axis.hi = std::ceil(hi / step - 1e-9) * step;
    // Should the tolerance fold both bounds onto one multiple, one step is added so that the axis
    // never has zero length.
    if (axis.hi <= axis.lo) axis.hi = axis.lo + step;
    return axis;
}

std::string SvgPlot(const Plot& plot, bool markers) {
    // The extra strip below the panels holds the shared x label: three panels give 3 * 150 + 22 =
    // 472, and no panels leave just the strip.
    int height = static_cast<int>(plot.panels.size()) * kPanelHeight + kXLabelHeight;
    std::string out = "<svg class=\"plot\" role=\"img\" aria-label=\"" + HtmlEscape(plot.label) +
                      "\" viewBox=\"0 0 " + std::to_string(kPlotWidth) + " " +
                      std::to_string(height) + "\" width=\"" + std::to_string(kPlotWidth) +
                      "\" height=\"" + std::to_string(height) + "\" font-family=\"sans-serif\">";
    for (size_t i = 0; i < plot.panels.size(); i++) {
        out += PanelDrawer(plot, plot.panels[i], static_cast<int>(i) * kPanelHeight, markers)
                       .Draw();
    }
    out += "<text class=\"x-label\" x=\"" +
           Coord(kPlotLeft + (kPlotWidth - kPlotLeft - kPlotRight) / 2.0) + "\" y=\"" +
           std::to_string(height - 6) +
           "\" font-size=\"12\" text-anchor=\"middle\" fill=\"#444\">" + HtmlEscape(plot.x_label) +
           "</text>";
    out += "</svg>";
    return out;
}

}  // namespace evidence
