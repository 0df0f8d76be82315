#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "app/model/app_model.h"

namespace mervane::test {

// Every text the model's `status` takes from now on, in order.
class StatusLog : public QObject {
 public:
  explicit StatusLog(AppModel& model) {
    QObject::connect(&model, &AppModel::statusChanged, this,
                     [this, &model] { texts.push_back(model.status()); });
  }
  std::vector<std::string> texts;
};

}  // namespace mervane::test
