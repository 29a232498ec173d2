// Process entry: hands over to the application's run loop.
#ifdef ZZ_HAVE_APP
#include "app/run.hpp"
int main(int argc, char** argv) { return zz::app::run(argc, argv); }
#else
#include <cstdio>
int main() {
  std::puts("zeru-zavuz: the application is not built yet");
  return 0;
}
#endif
