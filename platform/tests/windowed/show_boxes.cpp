// Shows message boxes, each on a thread of its own and all at once, and prints "caption=answer"
// for each as it is answered. Arguments: type (hexadecimal; with a leading "a" through
// MessageBoxA, the bytes as they are), caption, text; repeated.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wxp/utf.h>

int main(int argc, char **argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: show_boxes type caption text ...\n");
    return 2;
  }
  std::mutex output;  // one answer line at a time
  std::vector<std::thread> boxes;
  for (int i = 1; i + 2 < argc; i += 3) {
    const bool ansi = argv[i][0] == 'a';
    boxes.emplace_back([&output, ansi, type = std::strtoul(argv[i] + (ansi ? 1 : 0), nullptr, 16),
                        caption = std::string(argv[i + 1]),
                        text = std::string(argv[i + 2])] {
      const std::u16string wcaption = wxp::utf8_to_utf16(caption);
      // The text's "\n" (two characters) stand for CR LF, so that scripts can pass line breaks.
      std::string body;
      for (size_t k = 0; k < text.size(); ++k) {
        if (text.compare(k, 2, "\\n") == 0) {
          body += "\r\n";
          ++k;
        } else {
          body += text[k];
        }
      }
      const std::u16string wtext = wxp::utf8_to_utf16(body);
      const int answer = ansi ? MessageBoxA(nullptr, body.c_str(), caption.c_str(), static_cast<UINT>(type))
                              : MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), static_cast<UINT>(type));
      std::lock_guard<std::mutex> guard(output);
      std::printf("%s=%d\n", caption.c_str(), answer);
      std::fflush(stdout);
    });
  }
  for (std::thread &t : boxes) t.join();
  return 0;
}
