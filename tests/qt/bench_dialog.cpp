// SPDX-License-Identifier: MIT
// Times the file dialog's listing of a folder: bench_dialog DIR [RUNS]
// (bench/dialog.sh runs it; it lives beside the shell's tests because only
// they may use Qt).
// Prints the median milliseconds of the read on a worker (ListFolderEntries,
// every entry examined) and of its landing on the GUI thread (the names as
// shown, the files' types, the sort), then the number of entries.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/DirSearch.h"
#include "qt/FolderModel.h"

namespace {
double Median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_dialog DIR [RUNS]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::vector<std::string> masks = {"*.jpeg", "*.jpg", "*.bmp"};
  std::vector<double> read, land;
  size_t count = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<mivrel::FolderEntry> listing = mivrel::ListFolderEntries(dir, masks);
    const auto t1 = std::chrono::steady_clock::now();
    mivrel::qt::FolderModel model;
    model.Show(dir, listing);
    const auto t2 = std::chrono::steady_clock::now();
    read.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    land.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    count = listing.size();
  }
  std::printf("%.2f %.2f %zu\n", Median(read), Median(land), count);
  return 0;
}
