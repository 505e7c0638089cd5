#include <cstdio>

int main() {
  std::puts("TANVEX");
  return 0;
}
