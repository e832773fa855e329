// The texts team mode shows the student or hands to a deployment.
#pragma once

#include <string_view>

namespace orvane::team {

inline constexpr std::string_view kSignedOut = "홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요";
inline constexpr std::string_view kNoTeam = "이 프로젝트에서 속한 팀이 없어요";
inline constexpr std::string_view kNoWorkspace = "팀 작업 공간이 없는 활동이에요";
// Each {} takes one value, so changing their number means changing the place that formats the
// text.
inline constexpr std::string_view kRetrying = "서버에 연결하지 못했어요. 다시 시도하고 있어요: {}";
inline constexpr std::string_view kUnreachable = "서버에 연결하지 못했어요: {}";
inline constexpr std::string_view kTakeoverFailed = "리더를 바꾸지 못했어요. 잠시 후 다시 시도해 주세요.";
inline constexpr std::string_view kBoardFailed = "board: {}";
// The two slots touch, so the second value must bring its own blank, as kTooLargeMore does: with 3
// it reads " 외 3개", "and 3 others".
inline constexpr std::string_view kTooLarge = "팀과 공유되지 않는 파일 (50 MB 초과): {}{}";
inline constexpr std::string_view kTooLargeMore = " 외 {}개";
inline constexpr std::string_view kPlainLinks = "활동 폴더 밖을 가리키는 링크는 일반 파일로 받았어요: {}{}";
// This refusal is for a request being carried out, the next one for a plan being made; both ask to
// deploy afterwards.
inline constexpr std::string_view kDeployRunning = "AI가 팀 요청을 처리하고 있어요. 끝난 뒤에 배포해 주세요.";
inline constexpr std::string_view kDeployPlanning = "AI가 계획을 세우고 있어요. 끝난 뒤에 배포해 주세요.";
inline constexpr std::string_view kDeploySyncFailed = "팀 저장소와 맞추지 못했어요: {}";
// A team repository that is not on the class server is never handed to git.
inline constexpr std::string_view kUnusableRepository = "팀 저장소 주소를 쓸 수 없어요: {}";
// What team_takeover answers when the registry has no loop for the activity.
inline constexpr std::string_view kNotReady = "팀 연결이 아직 준비되지 않았어요";
// team_start gives this for a bad project id and a bad activity id alike.
inline constexpr std::string_view kInvalidId = "invalid id";
// The results and notes of orders.
inline constexpr std::string_view kStranded =
    "리더의 앱이 이 요청을 하던 중에 종료됐거나 연결이 끊겼어요. 다시 요청해 주세요.";
inline constexpr std::string_view kNothingToRevert = "되돌릴 커밋이 없어요";
inline constexpr std::string_view kReverted = "되돌렸어요.";
inline constexpr std::string_view kFinishFailed = "finish: {}";
inline constexpr std::string_view kFailedWork = "실패한 요청의 변경: {}";
inline constexpr std::string_view kStoppedWork = "멈춘 요청의 변경: {}";
// Opens with two line breaks, so that it forms its own paragraph when appended to a result.
inline constexpr std::string_view kBackupNote = "\n\n(하던 변경은 팀 코드에 넣지 않았어요 — 리더의 내 변경 백업에 있어요)";
inline constexpr std::string_view kCancelled = "취소됨";
inline constexpr std::string_view kStopped = "Stopped";

}  // namespace orvane::team
