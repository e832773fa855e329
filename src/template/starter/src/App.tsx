import { Link, Route, Routes } from "react-router";

import AppLayout from "@/components/AppLayout";
import { Page } from "@/components/Page";
import { Button } from "@/components/ui/button";
import { pages } from "./pages";

function NotFound() {
  return (
    <Page title="페이지를 찾을 수 없어요" description="주소가 바뀌었거나 없는 페이지예요." width="narrow">
      <div>
        <Button asChild>
          <Link to="/">홈으로 가기</Link>
        </Button>
      </div>
    </Page>
  );
}

export default function App() {
  return (
    <Routes>
      <Route element={<AppLayout />}>
        {pages.map(({ path, component: Screen }) => (
          <Route key={path} path={path} element={<Screen />} />
        ))}
        <Route path="*" element={<NotFound />} />
      </Route>
    </Routes>
  );
}
