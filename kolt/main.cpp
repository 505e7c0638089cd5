#include <cstdio>

int main() {
  std::puts("KOLT 0.93");
  return 0;
}
