// Fakes and fixtures shared by the tests of the file, shell, desktop, web
// and model actions.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/action.h"
#include "engine/http_client.h"
#include "engine/process.h"
#include "engine/runner.h"
#include "step_helpers.h"

namespace quarvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-io-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The whole file, empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

/// A step with params.
inline ShortcutStep make_io_step(std::string type, std::string value,
                                 std::optional<std::string> parameter = std::nullopt,
                                 json::StringMap params = {}) {
  ShortcutStep step = make_step(std::move(type), std::move(value), std::move(parameter));
  step.params = std::move(params);
  return step;
}

/// The context an action gets from the frame, for calling an action with
/// fakes; the value and parameter are taken as already rendered.
struct ContextHolder {
  ShortcutStep step;
  RuntimeState state;
  std::filesystem::path vault = "/vault";
  ActionContext context() {
    return ActionContext{step,  step.value, step.parameter,           state, {},
                         vault, 0,          default_engine_services()};
  }
};

/// Records the requests and answers with one canned result.
class FakeHttpClient final : public HttpClient {
 public:
  std::expected<HttpResponse, HttpFailure> answer = HttpResponse{200, "{}"};
  std::vector<HttpRequest> requests;
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) override {
    requests.push_back(request);
    return answer;
  }
};

/// Records the specs and answers with one canned result.
class FakeProcessRunner final : public ProcessRunner {
 public:
  std::expected<ProcessOutcome, ProcessFailure> answer = ProcessOutcome{};
  std::vector<ProcessSpec> specs;
  std::expected<ProcessOutcome, ProcessFailure> run(const ProcessSpec& spec) override {
    specs.push_back(spec);
    return answer;
  }
};

/// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quarvel::testing
