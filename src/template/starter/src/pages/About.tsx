import { Page, Section } from "@/components/Page";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";

export default function About() {
  return (
    <Page title="소개" description="이 앱이 무엇을 하는지 알려 주는 페이지예요." width="narrow">
      <Section title="이 앱은">
        <Card>
          <CardHeader>
            <CardTitle>우리 팀의 첫 번째 앱</CardTitle>
            <CardDescription>AI와 함께 만들고, 만든 뒤에는 반 친구들에게 배포해요.</CardDescription>
          </CardHeader>
          <CardContent className="text-sm leading-relaxed text-muted-foreground">
            이 페이지의 내용은 앱에 맞게 자유롭게 바꿔 보세요. 예를 들어 "소개 페이지에 우리 팀원 이름과 역할을 넣어 줘"라고
            AI에게 부탁하면 돼요.
          </CardContent>
        </Card>
      </Section>
    </Page>
  );
}
