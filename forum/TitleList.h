// Titles in the order they were listed, read by position: what a
// TitleIndex follows. Titles are only ever appended, never changed.
#pragma once

#include <string>

namespace forumwright {

class TitleList {
  public:
    virtual ~TitleList() = default;
    virtual int Count() const = 0;
    virtual std::string Title(int position) const = 0;
};

}  // namespace forumwright
