#include <cstdio>
#include <regex>
#include <string>

#include "download/http_downloader.h"

size_t on_region_header(char* header, size_t size, size_t nitems, void* userdata) {
  const size_t count = size * nitems;
  const std::string text(header, count);
  printf("header_print %s", text.c_str());
  auto* region = static_cast<RegionHeader*>(userdata);
  if (std::regex_search(text, std::regex(region->name))) {
    // The value follows the name, the colon and one space; a line too short to hold one gives "".
    const size_t start = region->name.size() + 2;
    region->value = start < text.size() ? text.substr(start, region->value_length) : std::string();
  } else {
    printf("------------------\n");
  }
  return count;
}
