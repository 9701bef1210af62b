// The whole Boost.JSON library, compiled once for the cross-build.
#include <boost/json/src.hpp>
