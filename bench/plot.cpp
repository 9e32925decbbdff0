// The SVG picture of a benchmark run: plain SVG written by hand, so that no plotting package is needed.
#include "bench/plot.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace vindar::bench {

namespace {

// Turns a benchmark report into one SVG with three log-log panels side by side. writeSvg gathers
// report rows into panels, using costPanel for the two cost views and building the speed-up view
// itself, then has drawPanel write each panel at its own horizontal offset. Points are joined in
// the order of the report's rows, since nothing here sorts them. Titles and labels go into the
// markup unescaped, so they must not hold characters that are special in XML.
struct pointC {
    double x, y;
};

struct seriesC {
    std::string label;
    std::string colour;
    std::vector<pointC> points;
    bool dashed = false;
};

struct panelC {
    std::string title, xLabel, yLabel;
    std::vector<seriesC> series;
};

// SVG user units within one panel. The plot ends at x = 60 + 270 = 330 and y = 40 + 170 = 210,
// which leaves room below for tick labels at 225 and the axis title at 245, inside the height of
// 260.
constexpr double panelWidth = 360, panelHeight = 260, left = 60, top = 40, plotWidth = 270, plotHeight = 170;

// Four significant digits keep the path short. Larger values turn to exponent form: 1000 stays
// "1000", but 10000 becomes "1e+04".
std::string num(double v) {
    std::ostringstream s;
    s.precision(4);
    s << v;
    return s.str();
}

// Decades that cover [lo, hi] on a logarithmic axis.
void decades(double lo, double hi, double& from, double& to) {
    // Both bounds must be above zero for the logarithm. A range of 30 to 2000 gives exponents 1
    // and 4.
    from = std::floor(std::log10(lo));
    to = std::ceil(std::log10(hi));
    // A single value that is an exact power of ten, such as 100, gives 2 and 2; widening to 2 and
    // 3 keeps the axis scaling from dividing by zero.
    if (to <= from) to = from + 1;
}

void drawPanel(std::ostream& out, const panelC& panel, double originX) {
    double xlo = 1e300, xhi = 0, ylo = 1e300, yhi = 0;
    for (const seriesC& s : panel.series)
        for (const pointC& p : s.points) {
            // Zero and negative values have no place on a logarithmic axis, so they must not
            // stretch the range either.
            if (p.x <= 0 || p.y <= 0) continue;
            xlo = std::min(xlo, p.x);
            xhi = std::max(xhi, p.x);
            ylo = std::min(ylo, p.y);
            yhi = std::max(yhi, p.y);
        }
    out << "<g transform=\"translate(" << originX << ",0)\">\n";
    out << "<text x=\"" << left + plotWidth / 2 << "\" y=\"20\" text-anchor=\"middle\" font-weight=\"bold\">" << panel.title
        << "</text>\n";
    out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotWidth << "\" height=\"" << plotHeight
        << "\" fill=\"none\" stroke=\"#888\"/>\n";
    out << "<text x=\"" << left + plotWidth / 2 << "\" y=\"" << top + plotHeight + 35 << "\" text-anchor=\"middle\">"
        << panel.xLabel << "</text>\n";
    out << "<text transform=\"translate(15," << top + plotHeight / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
        << panel.yLabel << "</text>\n";
    // Accepted points have x above zero, so an xhi still at 0 means there is nothing to draw. The
    // group is closed here because the return skips the closing tag at the end.
    if (xhi == 0) {
        out << "<text x=\"" << left + plotWidth / 2 << "\" y=\"" << top + plotHeight / 2
            << "\" text-anchor=\"middle\">not run</text>\n</g>\n";
        return;
    }
    double x0, x1, y0, y1;
    decades(xlo, xhi, x0, x1);
    decades(ylo, yhi, y0, y1);
    auto px = [&](double x) { return left + (std::log10(x) - x0) / (x1 - x0) * plotWidth; };
    // SVG's y grows downward, hence the subtraction: on an axis from 1 to 100, the value 1 lands
    // at 210, 10 at 125 and 100 at 40.
    auto py = [&](double y) { return top + plotHeight - (std::log10(y) - y0) / (y1 - y0) * plotHeight; };
    // The bounds are whole numbers held in doubles, so stepping by one reaches x1 exactly and the
    // last decade gets its label.
    for (double d = x0; d <= x1; ++d)
        out << "<text x=\"" << px(std::pow(10, d)) << "\" y=\"" << top + plotHeight + 15
            << "\" text-anchor=\"middle\" font-size=\"10\">" << num(std::pow(10, d)) << "</text>\n";
    for (double d = y0; d <= y1; ++d) {
        out << "<line x1=\"" << left << "\" x2=\"" << left + plotWidth << "\" y1=\"" << py(std::pow(10, d)) << "\" y2=\""
            << py(std::pow(10, d)) << "\" stroke=\"#ddd\"/>\n";
        out << "<text x=\"" << left - 5 << "\" y=\"" << py(std::pow(10, d)) + 4
            << "\" text-anchor=\"end\" font-size=\"10\">" << num(std::pow(10, d)) << "</text>\n";
    }
    double legendY = top + 12;
    for (const seriesC& s : panel.series) {
        std::string path;
        for (const pointC& p : s.points) {
            // Must skip the same points as the range pass above, or the logarithm would put
            // infinite or NaN coordinates into the path.
            if (p.x <= 0 || p.y <= 0) continue;
            path += (path.empty() ? "M" : " L") + num(px(p.x)) + "," + num(py(p.y));
            out << "<circle cx=\"" << px(p.x) << "\" cy=\"" << py(p.y) << "\" r=\"2.5\" fill=\"" << s.colour << "\"/>\n";
        }
        out << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"1.5\""
            << (s.dashed ? " stroke-dasharray=\"4,3\"" : "") << "/>\n";
        out << "<text x=\"" << left + 8 << "\" y=\"" << legendY << "\" font-size=\"11\" fill=\"" << s.colour << "\">"
            << s.label << "</text>\n";
        legendY += 14;
    }
    out << "</g>\n";
}

// The call medians of a group and the raw ping-pong of the same bytes, against x, for each
// transport the group was measured over.
panelC costPanel(const reportC& report, const std::string& group, const std::string& title, const std::string& xLabel,
                 bool byPorts) {
    panelC panel{title, xLabel, "median round trip, us", {}};
    struct wayC {
        const char* transport;
        seriesC vindar, raw;
    };
    wayC ways[] = {
        {"tcp", {"Vindar call, TCP", "#c0392b", {}}, {"raw TCP, same bytes", "#2471a3", {}, true}},
        {"pipe", {"Vindar call, pipe", "#d68910", {}}, {"raw shared ring, same bytes", "#229954", {}, true}},
    };
    for (wayC& way : ways) {
        for (const rowC& row : report.rows) {
            if (row.group != group || row.transport != way.transport || !row.available || !row.medianUs) continue;
            const double x = byPorts ? row.ports : row.width;
            way.vindar.points.push_back({x, *row.medianUs});
            // Dividing the call median by the row's ratio gives back the raw time: 60 us with a
            // ratio of 3 plots 20 us. A missing or zero ratio drops only the raw point.
            if (row.sized && *row.sized > 0) way.raw.points.push_back({x, *row.medianUs / *row.sized});
        }
        // A transport without call points adds no series, so its legend entries vanish too; if
        // neither has any, the panel reads "not run".
        if (way.vindar.points.empty()) continue;
        panel.series.push_back(way.vindar);
        panel.series.push_back(way.raw);
    }
    return panel;
}

}  // namespace

void writeSvg(const reportC& report, std::ostream& out) {
    std::vector<panelC> panels;
    panels.push_back(costPanel(report, "ports", "cost against ports", "out+in port pairs of 32", true));
    panels.push_back(costPanel(report, "width", "cost against width", "std_logic values per port (4+4 ports)", false));
    panelC sims{"speed-up against simulators", "simulators calling at once", "calls/s over one simulator", {}};
    seriesC measured{"Vindar, 4+4 of 32", "#c0392b", {}}, raw{"raw TCP ping-pongs, same bytes", "#2471a3", {}, true},
        ideal{"perfect speed-up", "#7f8c8d", {}, true};
    for (const rowC& row : report.rows)
        if (row.group == "simulators" && row.speedup) {
            measured.points.push_back({static_cast<double>(row.simulators), *row.speedup});
            if (row.rawSpeedup) raw.points.push_back({static_cast<double>(row.simulators), *row.rawSpeedup});
            // Uses the same x as the measured point, so the ideal line spans just the simulator
            // counts that were run.
            ideal.points.push_back({static_cast<double>(row.simulators), static_cast<double>(row.simulators)});
        }
    sims.series = {measured, raw, ideal};
    panels.push_back(sims);

    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << panelWidth * panels.size() << "\" height=\""
        << panelHeight + 30 << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    // SVG paints in document order, so the background has to come before the panels.
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    for (std::size_t i = 0; i < panels.size(); ++i) drawPanel(out, panels[i], panelWidth * static_cast<double>(i));
    out << "<text x=\"10\" y=\"" << panelHeight + 20 << "\" font-size=\"10\" fill=\"#555\">call_bench, " << report.mode
        << " run, " << report.started << "; the raw rows are loopback TCP or shared-ring ping-pongs taken in turns with each row</text>\n";
    out << "</svg>\n";
}

}  // namespace vindar::bench
