/*
 * Draws bar and ring charts as inline SVG built from Markup elements, each wrapped by figure in a
 * caption and a legend that lists every item's label, link and value. The i-th bar or arc and the
 * i-th legend entry take the same kSeries class, picked by i modulo six, so their colours match; a
 * seventh item reuses the first class. Every coordinate and size goes through number, which writes
 * one decimal.
 */
#include "console/charts.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/number_format.h"

namespace quilmor::console {
namespace {

// The colour classes of the stylesheet, used in turn.
constexpr Literal kSeries[] = {"serie-1", "serie-2", "serie-3",
                               "serie-4", "serie-5", "serie-6"};

std::string number(double value) { return format_fixed(value, 1); }

// The numbers beside the drawing: each label linked to its list.
Markup legend(const std::vector<ChartItem>& items) {
  Markup rows;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The square is hidden from screen readers; the label and value that follow it carry the
    // meaning.
    rows += element("li",
                    element("span",
                            {{"class", kSeries[i % std::size(kSeries)]},
                             {"aria-hidden", "true"}},
                            Markup::trusted("■")) +
                        Markup::trusted(" ") +
                        element("a", {{"href", items[i].link}},
                                Markup::text(items[i].label)) +
                        Markup::trusted(": ") +
                        element("strong", {{"class", "cifra"}},
                                Markup::text(std::to_string(items[i].value))));
  }
  return element("ul", {{"class", "leyenda"}}, rows);
}

Markup figure(std::string_view title, const Markup& svg,
              const std::vector<ChartItem>& items) {
  return element(
      "figure", {{"class", "grafico"}},
      element("figcaption", Markup::text(title)) + svg + legend(items));
}

}  // namespace

Markup bar_chart(std::string_view title, const std::vector<ChartItem>& items) {
  constexpr double kWidth = 240, kBar = 18, kGap = 6;
  // Starting at 1 keeps the division defined when every value is zero.
  std::uint64_t largest = 1;
  for (const auto& item : items) largest = std::max(largest, item.value);
  Markup bars;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Values 5 and 20 give widths 60 and 240.
    double width = kWidth * static_cast<double>(items[i].value) /
                   static_cast<double>(largest);
    double y = static_cast<double>(i) * (kBar + kGap);
    // Each bar links to its item's list, and its title gives the label and value. A zero value
    // still draws a bar 1 unit wide.
    bars += element(
        "a", {{"href", items[i].link}},
        element(
            "rect",
            {{"class", kSeries[i % std::size(kSeries)]},
             {"x", "0"},
             {"y", number(y)},
             {"width", number(std::max(width, 1.0))},
             {"height", number(kBar)}},
            element("title", Markup::text(items[i].label + ": " +
                                          std::to_string(items[i].value)))));
  }
  // Each row is 18 high plus a 6 gap, without the last gap, so 3 items make 66. No items still
  // make a height of 1.
  double height =
      std::max(1.0, static_cast<double>(items.size()) * (kBar + kGap) - kGap);
  Markup svg =
      element("svg",
              {{"class", "chart"},
               {"viewBox", "0 0 " + number(kWidth) + " " + number(height)},
               {"width", number(kWidth)},
               {"height", number(height)},
               {"role", "img"},
               {"aria-label", title}},
              bars);
  return figure(title, svg, items);
}

Markup ring_chart(std::string_view title, const std::vector<ChartItem>& items) {
  constexpr double kRadius = 40, kStroke = 16;
  // About 251.3 for radius 40.
  const double circumference = 2 * M_PI * kRadius;
  std::uint64_t total = 0;
  for (const auto& item : items) total += item.value;
  // The full background ring is drawn first, so the shares sit on top of it.
  Markup arcs = element("circle",
                        {{"class", "anillo-fondo"},
                         {"cx", "60"},
                         {"cy", "60"},
                         {"r", number(kRadius)},
                         {"fill", "none"},
                         {"stroke-width", number(kStroke)}},
                        Markup());
  double start = 0;
  // With a zero total no share is drawn and nothing is divided by zero; the ring shows only its
  // background and 0.
  for (std::size_t i = 0; total > 0 && i < items.size(); ++i) {
    // Values 1 and 3 give lengths of about 62.8 and 188.5, and the second starts at offset -62.8.
    double length = circumference * static_cast<double>(items[i].value) /
                    static_cast<double>(total);
    // A zero share draws nothing and leaves start unchanged.
    if (length <= 0) continue;
    // Each share is the visible dash of a full circle, turned to where the
    // shares before it end; the ring starts at the top.
    arcs +=
        element("circle",
                {{"class", kSeries[i % std::size(kSeries)]},
                 {"cx", "60"},
                 {"cy", "60"},
                 {"r", number(kRadius)},
                 {"fill", "none"},
                 {"stroke-width", number(kStroke)},
                 {"stroke-dasharray",
                  number(length) + " " + number(circumference - length)},
                 {"stroke-dashoffset", number(-start)},
                 {"transform", "rotate(-90 60 60)"}},
                element("title", Markup::text(items[i].label + ": " +
                                              std::to_string(items[i].value))));
    start += length;
  }
  // Writes the sum, centred in the ring; y 66 sits a little below the centre at 60.
  arcs += element("text", {{"x", "60"}, {"y", "66"}, {"text-anchor", "middle"}},
                  Markup::text(std::to_string(total)));
  Markup svg = element("svg",
                       {{"class", "chart anillo"},
                        {"viewBox", "0 0 120 120"},
                        {"width", "120"},
                        {"height", "120"},
                        {"role", "img"},
                        {"aria-label", title}},
                       arcs);
  return figure(title, svg, items);
}

}  // namespace quilmor::console
