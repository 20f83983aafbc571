// Project rows and the in-memory project client.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace integrations::github::project_client {

// One item of a GitHub project view: its node id and its field values by field name. A
// single-select value with a colour also adds "<field name>_color".
struct GithubProjectRow {
  std::string item_id;
  std::unordered_map<std::string, std::string> fields;
};

// "GithubProjectRow { item_id: \"..\", fields: {\"name\": \"value\", ..} }", entries in the
// map's iteration order.
[[nodiscard]] std::string debug_text(const GithubProjectRow& row);

class GithubProjectClientError {
 public:
  enum class Kind { Unauthorized, NotFound, Transport };

  static GithubProjectClientError unauthorized() {
    return GithubProjectClientError(Kind::Unauthorized);
  }
  static GithubProjectClientError not_found() { return GithubProjectClientError(Kind::NotFound); }
  static GithubProjectClientError transport(std::string message) {
    return GithubProjectClientError(Kind::Transport, std::move(message));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The message of a Transport error; empty for the other kinds.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  friend bool operator==(const GithubProjectClientError&,
                         const GithubProjectClientError&) = default;

 private:
  explicit GithubProjectClientError(Kind kind, std::string message = {})
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// "Unauthorized", "NotFound" or "Transport(\"message\")".
[[nodiscard]] std::string debug_text(const GithubProjectClientError& error);

// A source of project rows.
class GithubProjectClient {
 public:
  virtual ~GithubProjectClient() = default;
  [[nodiscard]] virtual std::expected<std::vector<GithubProjectRow>, GithubProjectClientError>
  fetch_rows(std::string_view project, std::string_view view) const = 0;
};

// Answers from rows held in memory, keyed by (project, view).
class InMemoryGithubProjectClient final : public GithubProjectClient {
 public:
  InMemoryGithubProjectClient() = default;

  // Stores `rows` under (project, view), replacing what was stored there. The client comes
  // back by value, not as a reference to the temporary it was called on, so that binding the
  // end of a chain to a reference cannot leave that reference dangling.
  [[nodiscard]] InMemoryGithubProjectClient with_rows(std::string_view project,
                                                      std::string_view view,
                                                      std::vector<GithubProjectRow> rows) &&;

  // A copy of the rows stored under exactly (project, view), else NotFound.
  [[nodiscard]] std::expected<std::vector<GithubProjectRow>, GithubProjectClientError> fetch_rows(
      std::string_view project, std::string_view view) const override;

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept;
  };
  std::unordered_map<std::pair<std::string, std::string>, std::vector<GithubProjectRow>, KeyHash>
      rows_;
};

}  // namespace integrations::github::project_client
