// moviewriter OUTPUT FPS SECONDS PICTURE.png...: encodes the pictures, in
// order, as a movie of SECONDS seconds at FPS frames a second (each picture
// held for an equal share), in the container and codec the movie player
// reads. A bad picture prints "file: reason" and exits with 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tools/moviewriter/MovieWriter.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: moviewriter OUTPUT FPS SECONDS PICTURE.png...\n");
    return 2;
  }
  TestMovie movie;
  const int fps = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
  if (fps < 1 || fps > 60 || seconds < 1 || seconds > 60) {
    std::fprintf(stderr, "moviewriter: FPS must be 1 to 60 and SECONDS 1 to 60\n");
    return 2;
  }
  movie.fps = fps;
  movie.frames = fps * seconds;
  for (int i = 4; i < argc; ++i) {
    std::vector<uint8_t> rgba;
    UINT width = 0, height = 0;
    if (!d3d9ReadPNG(argv[i], rgba, width, height)) {
      std::fprintf(stderr, "%s: not a PNG image that can be read\n", argv[i]);
      return 1;
    }
    if (movie.pictures.empty()) {
      movie.width = int(width), movie.height = int(height);
      if (width % 2 || height % 2 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "%s: a movie's sides must be even and at most 4096\n", argv[i]);
        return 1;
      }
    } else if (int(width) != movie.width || int(height) != movie.height) {
      std::fprintf(stderr, "%s: not the size of the first picture\n", argv[i]);
      return 1;
    }
    movie.pictures.push_back(std::move(rgba));
  }
  std::string error;
  if (!WriteTestMovie(argv[1], movie, error)) {
    std::remove(argv[1]);
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
