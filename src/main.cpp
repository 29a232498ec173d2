// Process entry: hands over to the application's run loop.
#include "app/run.hpp"

int main(int argc, char** argv) { return zz::app::run(argc, argv); }
