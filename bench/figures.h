#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace portal {

// Milliseconds between two instants, with the fraction kept.
inline double millisecondsBetween(std::chrono::steady_clock::time_point from,
                                  std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The figures one measurement took over several runs, kept in the order
// the rows were first added. The driver's main thread only.
class FigureTable {
 public:
  void add(const std::string& row, const std::string& unit, double value) {
    if (!values_.contains(row)) order_.push_back(row);
    values_[row].push_back(value);
    units_[row] = unit;
  }

  // One line per row: median, lowest and highest, each with its unit.
  void print(const std::string& title) const {
    std::printf("%-38s %10s %10s %10s  %s\n", title.c_str(), "median", "min", "max", "runs");
    for (const std::string& row : order_) {
      const char* unit = units_.at(row).c_str();
      std::vector<double> v = values_.at(row);
      std::sort(v.begin(), v.end());
      const std::size_t n = v.size();
      const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      std::printf("%-38s %7.1f %-2s %7.1f %-2s %7.1f %-2s %zu\n", row.c_str(), median, unit, v.front(), unit, v.back(),
                  unit, n);
    }
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> values_;
  std::map<std::string, std::string> units_;
};

}  // namespace portal
