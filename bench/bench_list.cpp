// Times a folder read of the slide list: bench_list DIR [RUNS]. Prints the
// median milliseconds and the number of entries.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "slideshow/SlideList.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_list DIR [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<double> ms;
  int count = 0;
  for (int i = 0; i < runs; ++i) {
    if (chdir(dir.c_str()) != 0) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    mivrel::TFileListBox list;  // created on first use: reads the folder
    count = list.Count();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.2f %d\n", ms[ms.size() / 2], count);
  return 0;
}
