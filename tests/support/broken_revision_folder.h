#pragma once

#include <QObject>
#include <filesystem>
#include <fstream>

#include "app/model/app_model.h"

// A workspace whose revision folder is broken (a file stands in its place), so that every revision commit
// fails, until it is mended: by `mend()`, at the end of its life, or, once asked, as soon as the model
// reports an error (so that only the write failing then fails).

namespace mervane::test {

class BrokenRevisionFolder {
 public:
  explicit BrokenRevisionFolder(const std::filesystem::path& root)
      : folder_(root / "History"), aside_(root / "History aside") {
    std::filesystem::create_directories(folder_);
    std::filesystem::rename(folder_, aside_);
    std::ofstream(folder_) << "not a folder";
  }
  ~BrokenRevisionFolder() { mend(); }
  BrokenRevisionFolder(const BrokenRevisionFolder&) = delete;
  BrokenRevisionFolder& operator=(const BrokenRevisionFolder&) = delete;

  void mend() {
    if (!std::filesystem::is_regular_file(folder_)) return;
    std::filesystem::remove(folder_);
    std::filesystem::rename(aside_, folder_);
  }
  void mendOnError(AppModel& model) {
    QObject::connect(&model, &AppModel::errorChanged, &watching_, [this, &model] {
      if (model.error()) mend();
    });
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path aside_;
  QObject watching_;
};

}  // namespace mervane::test
