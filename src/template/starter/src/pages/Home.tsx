import { LightbulbIcon, MessageSquareIcon, RocketIcon } from "lucide-react";

import { Page } from "@/components/Page";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";

const title = __ORVANE_TITLE__;

const steps = [
  {
    icon: MessageSquareIcon,
    title: "원하는 것을 말해요",
    description: "만들고 싶은 화면과 기능을 AI에게 평소 말투로 설명해 보세요.",
    example: "\"할 일을 적고 완료 표시를 할 수 있는 페이지를 만들어 줘\"",
  },
  {
    icon: LightbulbIcon,
    title: "화면을 보며 고쳐요",
    description: "왼쪽 미리보기에서 결과를 확인하고, 마음에 들지 않는 부분을 구체적으로 알려 주세요.",
    example: "\"버튼을 더 크게 하고 목록은 최신 순으로 보여 줘\"",
  },
  {
    icon: RocketIcon,
    title: "완성하면 배포해요",
    description: "앱이 준비되면 배포해서 친구들과 함께 써 보세요.",
    example: "\"배포하기 전에 빠진 부분이 없는지 점검해 줘\"",
  },
];

export default function Home() {
  return (
    <Page title={title} description="AI와 함께 이 앱을 만들어 보세요. 이렇게 시작하면 돼요.">
      <div className="grid gap-4 sm:grid-cols-3">
        {steps.map(({ icon: Icon, title: stepTitle, description, example }) => (
          <Card key={stepTitle}>
            <CardHeader>
              <Icon className="size-5 text-primary" />
              <CardTitle>{stepTitle}</CardTitle>
              <CardDescription>{description}</CardDescription>
            </CardHeader>
            <CardContent className="text-sm text-muted-foreground">{example}</CardContent>
          </Card>
        ))}
      </div>
    </Page>
  );
}
