// The inline SVG plots: axis ranges, where points and the reference line land, and the escaping of
// every text a plot carries.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "evidence/svg_plot.h"

namespace {

using evidence::Axis;
using evidence::NiceAxis;
using evidence::Plot;
using evidence::PlotPanel;

// The next search begins behind the match just found, so the needle must have at least one
// character or the loop never ends.
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        n++;
    }
    return n;
}

// Step is 1, 2 or 5 times a power of ten.
bool NiceStep(double step) {
    // The small addition matters for exact powers of ten. If log10(0.001) came out a hair below
    // -3, floor would give -4 and the step would look like 10 times a power. For 0.005 the power
    // is 0.001 and m is 5. The step must be positive.
    double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    double m = step / power;
    return std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6;
}

// The first two are the values to cover, the other three the axis expected for them.
struct AxisCase {
    double lo, hi;
    double axis_lo, axis_hi, step;
};

TEST(ReportPlot, NiceAxisTable) {
    const AxisCase cases[] = {
            {7.2, 8.88, 7, 9, 0.5},  // two impedances
            {40, 40, 38, 42, 1},     // one value: a margin of 5% around it
            {0, 0, -1, 1, 0.5},      // zero alone
            {0.1, 0.125, 0.1, 0.125, 0.005},
            {-3, 12, -5, 15, 5},
            {8.88, 7.2, 7, 9, 0.5},  // bounds in either order
            {1, 100, 0, 100, 20},    // a fixed code beside a measurement
    };
    // The ends are whole multiples of the step, and the step is the smallest round one that needs
    // at most five intervals. For -3..12 a step of 2 would need 8 intervals, from -4 to 12, so 5
    // is taken and the axis runs from -5 to 15 in 4.
    for (const AxisCase& c : cases) {
        Axis a = NiceAxis(c.lo, c.hi);
        EXPECT_NEAR(a.lo, c.axis_lo, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a.hi, c.axis_hi, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a.step, c.step, 1e-12) << c.lo << ".." << c.hi;
        EXPECT_TRUE(NiceStep(a.step)) << a.step;
        EXPECT_LE((a.hi - a.lo) / a.step, 5 + 1e-9);
    }
}

TEST(ReportPlot, NiceAxisKeepsEveryRangeInsideWithFewTicks) {
    for (double lo = -50; lo < 50; lo += 3.7) {
        // The spans reach from a thousandth to more than a hundred, and the starts run from
        // negative to positive, so small ranges far from zero and ranges across zero both occur.
        for (double span : {1e-3, 0.27, 1.0, 9.9, 123.0}) {
            Axis a = NiceAxis(lo, lo + span);
            // Within a billionth of a step: a value that close to a tick sits on it.
            EXPECT_LE(a.lo, lo + 1e-9 * a.step);
            EXPECT_GE(a.hi, lo + span - 1e-9 * a.step);
            EXPECT_TRUE(NiceStep(a.step)) << lo << " " << span;
            // The small allowance is for rounding in the division; five intervals mean at most six
            // ticks.
            EXPECT_LE((a.hi - a.lo) / a.step, 5 + 1e-9) << lo << " " << span;
        }
    }
}

// The base that most tests here copy and alter. Values from 7.2 to 8.8 give an axis of 7 to 9,
// which puts the reference of 8 exactly in the middle of the frame. Changing these numbers moves
// the expected positions and labels in several tests.
Plot TwoPassPlot() {
    Plot plot;
    plot.label = "speaker 0";
    plot.x_min = 1;
    plot.x_max = 2;
    PlotPanel p;
    p.title = "impedance (ohm)";
    p.kind = "impedance";
    p.colour = "#1f6fb2";
    p.points = {{1, 7.2, "pass 1: 7.2 ohm"}, {2, 8.8, "pass 2: 8.8 ohm"}};
    p.reference = 8.0;
    p.reference_label = "calibration 8.000000 ohm";
    plot.panels.push_back(p);
    return plot;
}

TEST(ReportPlot, PointsAndReferenceLandWhereTheirValuesSay) {
    std::string svg = evidence::SvgPlot(TwoPassPlot());
    // Axis 7..9 over a frame of kFrameHeight from y kPanelTop; passes 1 and 2 at a quarter and
    // three quarters of the frame's width (half a pass of room on each side).
    const double width = evidence::kPlotWidth - evidence::kPlotLeft - evidence::kPlotRight;
    // With two passes, pass 1 gives 0.5 / 2 = 0.25 of the width and pass 2 gives 1.5 / 2 = 0.75.
    auto x = [&](double pass) { return evidence::kPlotLeft + (pass - 0.5) / 2.0 * width; };
    // SVG's y grows downwards, so the axis's low end, 7, is at the bottom of the frame and 9 at
    // its top. The value 7.2 sits a tenth of the height above the bottom.
    auto y = [&](double v) {
        return evidence::kPanelTop + evidence::kFrameHeight -
               (v - 7.0) / 2.0 * evidence::kFrameHeight;
    };
    // The pattern fixes the order of the attributes as well as their names, so reordering them in
    // the plot code breaks this test without changing the picture.
    std::regex circle("<circle class=\"point\" cx=\"([0-9.]+)\" cy=\"([0-9.]+)\"");
    std::vector<std::pair<double, double>> found;
    for (std::sregex_iterator it(svg.begin(), svg.end(), circle), end; it != end; ++it) {
        found.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    }
    ASSERT_EQ(found.size(), 2u);
    // The coordinates are read back from printed decimals, so they are compared with a tolerance
    // of 0.01 units.
    EXPECT_NEAR(found[0].first, x(1), 0.01);
    EXPECT_NEAR(found[0].second, y(7.2), 0.01);
    EXPECT_NEAR(found[1].first, x(2), 0.01);
    EXPECT_NEAR(found[1].second, y(8.8), 0.01);

    std::smatch ref;
    ASSERT_TRUE(
            std::regex_search(svg, ref,
                              std::regex("<line class=\"reference\" x1=\"[0-9.]+\" x2=\"[0-9.]+\" "
                                         "y1=\"([0-9.]+)\" y2=\"([0-9.]+)\"")));
    EXPECT_NEAR(std::stod(ref[1]), y(8.0), 0.01);
    EXPECT_EQ(ref[1], ref[2]);                             // horizontal
    EXPECT_EQ(Count(svg, "calibration 8.000000 ohm"), 2);  // its label and its tooltip
    // The line joins the points in order.
    EXPECT_NE(svg.find("<polyline class=\"series\""), std::string::npos);
    EXPECT_EQ(Count(svg, "<text class=\"tick\""), 5 + 2);  // 7, 7.5 ... 9 and passes 1, 2
}

// The tick labels of an axis, in order.
std::vector<std::string> TickLabels(const std::string& svg) {
    // Value labels are told apart from pass labels by their anchor: these end at the axis, while
    // those of the x axis are centred on their tick.
    std::regex tick(
            "<text class=\"tick\" x=\"[0-9.]+\" y=\"[0-9.]+\" font-size=\"11\" "
            "text-anchor=\"end\" fill=\"#444\">([^<]*)</text>");
    std::vector<std::string> labels;
    for (std::sregex_iterator it(svg.begin(), svg.end(), tick), end; it != end; ++it) {
        // The match points into svg, so its text is copied out before the caller's string goes
        // away.
        labels.push_back((*it)[1]);
    }
    return labels;
}

TEST(ReportPlot, TickLabelsNeverReadAlike) {
    Plot plot = TwoPassPlot();
    // The two values differ by only 0.000002. Labels with too few decimals would all read the
    // same, so the number of decimals has to follow the step.
    plot.panels[0].points = {{1, 7.199880, ""}, {2, 7.199882, ""}};
    // A reference of 8 would stretch the axis to include it, and the ticks would be far apart
    // again.
    plot.panels[0].reference.reset();
    std::vector<std::string> labels = TickLabels(evidence::SvgPlot(plot));
    ASSERT_GE(labels.size(), 3u);
    // Labels rise along the axis, so comparing neighbours is enough to find a repeat.
    for (size_t i = 1; i < labels.size(); i++) EXPECT_NE(labels[i], labels[i - 1]);
    // All labels of an axis share one number of decimals: 7 is written 7.0 because the step is
    // 0.5.
    EXPECT_EQ(TickLabels(evidence::SvgPlot(TwoPassPlot())),
              (std::vector<std::string>{"7.0", "7.5", "8.0", "8.5", "9.0"}));
}

// The x axis's labels (pass numbers), in order.
std::vector<std::string> PassLabels(const std::string& svg) {
    // The same pattern as for the value labels except for the anchor, which is in the middle here.
    std::regex tick(
            "<text class=\"tick\" x=\"[0-9.]+\" y=\"[0-9.]+\" font-size=\"11\" "
            "text-anchor=\"middle\" fill=\"#444\">([^<]*)</text>");
    std::vector<std::string> labels;
    for (std::sregex_iterator it(svg.begin(), svg.end(), tick), end; it != end; ++it) {
        labels.push_back((*it)[1]);
    }
    return labels;
}

// Up to 11 passes are labelled one by one. From 12 on the labels are multiples of a round step,
// with pass 1 put in front: for 45 the step is 5, giving 1 and then 5, 10 up to 45. The labels
// depend on the plot's x range and not on its points, which stay at passes 1 and 2.
TEST(ReportPlot, PassAxisCountsInRoundSteps) {
    struct Case {
        int x_max;
        std::vector<std::string> labels;
    } cases[] = {
            {1, {"1"}},
            {3, {"1", "2", "3"}},
            {11, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
            {12, {"1", "2", "4", "6", "8", "10", "12"}},
            {45, {"1", "5", "10", "15", "20", "25", "30", "35", "40", "45"}},
            {20000,
             {"1", "2000", "4000", "6000", "8000", "10000", "12000", "14000", "16000", "18000",
              "20000"}},
    };
    for (const Case& c : cases) {
        Plot plot = TwoPassPlot();
        plot.x_max = c.x_max;
        EXPECT_EQ(PassLabels(evidence::SvgPlot(plot)), c.labels) << c.x_max;
    }
}

TEST(ReportPlot, BandIsShadedAndWidensTheAxis) {
    Plot plot = TwoPassPlot();
    // Both points equal the reference, so nothing but the band can widen the axis. From 6.8 to 9.2
    // a step of 0.5 would need six intervals, 6.5 to 9.5, so the step becomes 1 and the axis 6 to
    // 10.
    plot.panels[0].points = {{1, 8.0, ""}, {2, 8.0, ""}};
    plot.panels[0].band_lo = 6.8;  // 8 ohm, 15%
    plot.panels[0].band_hi = 9.2;
    plot.panels[0].band_label = "within 15% of calibration";
    std::string svg = evidence::SvgPlot(plot);
    std::smatch band;
    ASSERT_TRUE(std::regex_search(svg, band,
                                  std::regex("<rect class=\"band\" x=\"[0-9.]+\" "
                                             "y=\"([0-9.]+)\" width=\"[0-9.]+\" "
                                             "height=\"([0-9.]+)\"")));
    // Axis 6..10 (the reference is 8): the band from 6.8 to 9.2 is 2.4 / 4 of the frame.
    auto y = [&](double v) {
        return evidence::kPanelTop + evidence::kFrameHeight -
               (v - 6.0) / 4.0 * evidence::kFrameHeight;
    };
    // A rectangle's y is its upper edge, so it belongs to the higher value, 9.2. The height is the
    // distance down to 6.8.
    EXPECT_NEAR(std::stod(band[1]), y(9.2), 0.01);
    EXPECT_NEAR(std::stod(band[2]), y(6.8) - y(9.2), 0.01);
    EXPECT_EQ(TickLabels(svg), (std::vector<std::string>{"6", "7", "8", "9", "10"}));
    EXPECT_EQ(Count(svg, "within 15% of calibration"), 2);
}

TEST(ReportPlot, ThinBandKeepsItsTextInTheTooltip) {
    Plot plot = TwoPassPlot();
    // The axis must now reach from 6.8 to 100, so it runs from 0 to 100 and the band covers just
    // 2.4% of the frame's height. That leaves no room for text inside it, but the shading itself
    // stays.
    plot.panels[0].points = {{1, 100.0, ""}};  // an open load beside an 8 ohm calibration
    plot.panels[0].band_lo = 6.8;
    plot.panels[0].band_hi = 9.2;
    plot.panels[0].band_label = "within 15% of calibration";
    std::string svg = evidence::SvgPlot(plot);
    EXPECT_EQ(Count(svg, "<rect class=\"band\""), 1);
    EXPECT_EQ(Count(svg, "<text class=\"band-label\""), 0);
    EXPECT_EQ(Count(svg, "within 15% of calibration"), 1);  // the tooltip
}

TEST(ReportPlot, ReferenceLabelStaysInsideTheFrame) {
    // Gives the label's y minus the line's y, so a negative result means that the label is above
    // the line. The checks inside are EXPECT because an ASSERT returns without a value and can't
    // be used in a function that returns a double.
    auto label_offset = [](const std::string& svg) {
        std::smatch line, label;
        EXPECT_TRUE(std::regex_search(
                svg, line, std::regex("<line class=\"reference\"[^>]* y1=\"([0-9.]+)\"")));
        EXPECT_TRUE(std::regex_search(
                svg, label,
                std::regex("<text class=\"reference-label\" x=\"[0-9.]+\" y=\"([0-9.]+)\"")));
        return std::stod(label[1]) - std::stod(line[1]);
    };
    Plot plot = TwoPassPlot();
    EXPECT_DOUBLE_EQ(label_offset(evidence::SvgPlot(plot)), -5);  // mid-frame: above the line
    // Values from 1 to 8 give a step of 2. With the line on the frame's upper edge, a label above
    // it would leave the frame, so it moves 13 units below the line.
    plot.panels[0].points = {{1, 1.0, ""}};  // axis 0..8: the reference is the frame's top
    std::string top = evidence::SvgPlot(plot);
    EXPECT_DOUBLE_EQ(label_offset(top), 13);
}

// The panels share one svg element and are offset by kPanelHeight each. The second panel sets no
// reference, so the count of reference lines stays at 1.
TEST(ReportPlot, PanelsStackAndEachHasItsFrame) {
    Plot plot = TwoPassPlot();
    PlotPanel t;
    t.title = "temperature (C)";
    t.kind = "temperature";
    t.points = {{1, 40, "pass 1"}, {2, 41, "pass 2"}};
    plot.panels.push_back(t);
    std::string svg = evidence::SvgPlot(plot);
    EXPECT_EQ(Count(svg, "<svg "), 1);
    EXPECT_EQ(Count(svg, "<g class=\"panel "), 2);
    EXPECT_EQ(Count(svg, "<rect class=\"frame\""), 2);
    EXPECT_NE(
            svg.find("y=\"" + std::to_string(evidence::kPanelHeight + evidence::kPanelTop) + "\""),
            std::string::npos);  // the second frame sits one panel lower
    EXPECT_EQ(Count(svg, "<line class=\"reference\""), 1);
    // The drawing's height grows with the number of panels, plus a fixed 22 units for the whole
    // plot.
    std::string height = std::to_string(2 * evidence::kPanelHeight + 22);
    EXPECT_NE(
            svg.find("viewBox=\"0 0 " + std::to_string(evidence::kPlotWidth) + " " + height + "\""),
            std::string::npos);
}

TEST(ReportPlot, WithoutMarkersOnlyTheLine) {
    // The second argument turns the markers off. The report page uses this for long runs.
    std::string svg = evidence::SvgPlot(TwoPassPlot(), false);
    EXPECT_EQ(Count(svg, "<circle"), 0);
    EXPECT_EQ(Count(svg, "<polyline"), 1);
}

TEST(ReportPlot, OnePointIsAMarkerAndNoPointSaysSo) {
    Plot plot = TwoPassPlot();
    // A line needs two points, so a single pass would be invisible without its marker.
    plot.panels[0].points.resize(1);
    std::string one = evidence::SvgPlot(plot);
    EXPECT_EQ(Count(one, "<circle"), 1);
    EXPECT_EQ(Count(one, "<polyline"), 0);
    plot.panels[0].points.clear();
    // With the points and the reference gone, the panel has no value left to build an axis from,
    // and it must say so instead of failing.
    plot.panels[0].reference.reset();
    std::string none = evidence::SvgPlot(plot);
    EXPECT_EQ(Count(none, "<circle"), 0);
    EXPECT_NE(none.find("no value in any pass"), std::string::npos);
}

TEST(ReportPlot, EveryTextIsEscaped) {
    Plot plot = TwoPassPlot();
    plot.label = "a\"><script>x</script>";
    plot.x_label = "<i>";
    plot.panels[0].title = "<b>t</b>";
    // This value and the colour are written inside attributes. A raw quote would end the attribute
    // and let the rest become a new one, so quotes must be escaped there as well as angle
    // brackets.
    plot.panels[0].kind = "k\" onload=\"x";
    plot.panels[0].colour = "red\" onclick=\"x";
    plot.panels[0].reference_label = "<ref>";
    plot.panels[0].points[0].tip = "</title><script>";
    std::string svg = evidence::SvgPlot(plot);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_EQ(svg.find("<i>"), std::string::npos);
    EXPECT_EQ(svg.find("<ref>"), std::string::npos);
    // The searched text includes the raw quote. The word onload may remain as harmless text after
    // an escaped quote.
    EXPECT_EQ(svg.find("\" onload"), std::string::npos);
    EXPECT_EQ(svg.find("\" onclick"), std::string::npos);
    // Shows that the title is still there in escaped form and was not simply dropped.
    EXPECT_NE(svg.find("&lt;b&gt;t&lt;/b&gt;"), std::string::npos);
}

}  // namespace
