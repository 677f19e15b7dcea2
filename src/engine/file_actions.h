// The file actions: save-file, list-folder, create-folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/action.h"

namespace quarvel {

/// Writes the text whole, creating missing parent folders. Fails with
/// "failed to create parent dir: {}" or "failed to write file: {}".
std::expected<void, std::string> save_text_file(const std::filesystem::path& path,
                                                std::string_view text);

/// The entry names (valid UTF-8), sorted by bytes, one per line. Fails with
/// "failed to read folder: {}" or "failed to read entry: {}".
std::expected<std::string, std::string> list_folder_names(const std::filesystem::path& path);

StepResult action_save_file(const ActionContext& context);
StepResult action_list_folder(const ActionContext& context);
StepResult action_create_folder(const ActionContext& context);

}  // namespace quarvel
