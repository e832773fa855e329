"""Activity data: the teacher's assignment and the team's saved outputs.

Both need the class site's session (cookie `sid`): without it 401. A missing
`activityId` gives 400. Scripts replace any of these replies.

The outputs route has two built-in failure forms: a session whose id begins
with "outsider" is a student outside the project's team (403 with an
"error"), and the activity id "server-error" answers 500 with an "error".
"""

ASSIGNMENT = {
    "project": {"title": "우리 동네 지도 앱", "drivingQuestion": "우리 동네를 어떻게 소개할까?",
                "objectives": "웹 앱을 기획하고 만든다."},
    "session": {"title": "2차시: 화면 만들기", "description": "설계한 화면을 앱으로 옮긴다."},
    "activity": {"title": "첫 화면 만들기", "description": "동네 소개 첫 화면을 만든다.",
                 "guide": "팀의 화면 설계를 따른다.", "outputTitle": "첫 화면",
                 "outputDescription": "지도와 장소 목록이 보이는 화면"},
}

OUTPUTS = [
    {"activityId": "brainstorm-1", "activityTitle": "아이디어 모으기", "activityType": "brainstorm",
     "sessionTitle": "1차시", "updatedAt": "2026-03-02T09:10:00+09:00",
     "text": "- 동네 맛집 지도\n- 산책길 추천"},
    {"activityId": "document-1", "activityTitle": "기획서", "activityType": "document",
     "sessionTitle": "1차시", "updatedAt": "2026-03-03T10:00:00+09:00",
     "text": "# 기획서\n지도와 장소 목록을 보여 준다."},
    {"activityId": "design-1", "activityTitle": "화면 설계", "activityType": "design",
     "sessionTitle": "2차시", "updatedAt": "2026-03-04T11:30:00+09:00",
     "text": "첫 화면: 위에 지도, 아래에 목록",
     "html": "<style>main{display:grid}</style><main><div id=map></div><ul></ul></main>"},
]


def _signed_out():
    return {"status": 401, "json": {"error": "로그인이 필요해요"}}


def _missing(name):
    return {"status": 400, "json": {"error": f"{name} is required"}}


def _list_item(output):
    item = {key: output[key] for key in
            ("activityId", "activityTitle", "activityType", "sessionTitle", "updatedAt")}
    item["chars"] = len(output["text"])
    item["preview"] = output["text"][:40]
    return item


def register(router):
    def activity(request):
        if not request.session():
            return _signed_out()
        activity_id = request.query_value("activityId")
        if not activity_id:
            return _missing("activityId")
        reply = {section: dict(fields) for section, fields in ASSIGNMENT.items()}
        reply["activity"]["id"] = activity_id
        project_id = request.query_value("projectId")
        if project_id:
            reply["project"]["id"] = project_id
        return {"json": reply}

    def outputs(request):
        if not request.session():
            return _signed_out()
        if request.session().startswith("outsider"):
            return {"status": 403, "json": {"error": "팀에 속해 있지 않아요"}}
        if not request.query_value("activityId"):
            return _missing("activityId")
        if request.query_value("activityId") == "server-error":
            return {"status": 500, "json": {"error": "결과를 불러오지 못했어요"}}
        wanted = request.query_value("outputActivityId")
        if wanted is None:
            return {"json": {"outputs": [_list_item(output) for output in OUTPUTS]}}
        for output in OUTPUTS:
            if output["activityId"] == wanted:
                return {"json": {"output": {key: value for key, value in output.items()
                                            if key != "activityId"}}}
        return {"status": 404, "json": {"error": "저장된 결과가 없어요"}}

    router.get("/api/desktop/activity", activity)
    router.get("/api/desktop/build/outputs", outputs)
