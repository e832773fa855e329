// The texts team mode shows the student or hands to a deployment.
#pragma once

#include <string_view>

namespace orvane::team {

inline constexpr std::string_view kSignedOut = "홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요";
inline constexpr std::string_view kNoTeam = "이 프로젝트에서 속한 팀이 없어요";
inline constexpr std::string_view kNoWorkspace = "팀 작업 공간이 없는 활동이에요";
inline constexpr std::string_view kRetrying = "서버에 연결하지 못했어요. 다시 시도하고 있어요: {}";
inline constexpr std::string_view kUnreachable = "서버에 연결하지 못했어요: {}";
inline constexpr std::string_view kTakeoverFailed = "리더를 바꾸지 못했어요. 잠시 후 다시 시도해 주세요.";
inline constexpr std::string_view kBoardFailed = "board: {}";
inline constexpr std::string_view kTooLarge = "팀과 공유되지 않는 파일 (50 MB 초과): {}{}";
inline constexpr std::string_view kTooLargeMore = " 외 {}개";
inline constexpr std::string_view kDeployRunning = "AI가 팀 요청을 처리하고 있어요. 끝난 뒤에 배포해 주세요.";
inline constexpr std::string_view kDeployPlanning = "AI가 계획을 세우고 있어요. 끝난 뒤에 배포해 주세요.";
inline constexpr std::string_view kDeploySyncFailed = "팀 저장소와 맞추지 못했어요: {}";
// A team repository that is not on the class server is never handed to git.
inline constexpr std::string_view kUnusableRepository = "팀 저장소 주소를 쓸 수 없어요: {}";
inline constexpr std::string_view kNotReady = "팀 연결이 아직 준비되지 않았어요";
inline constexpr std::string_view kInvalidId = "invalid id";

}  // namespace orvane::team
