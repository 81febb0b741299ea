// Picks the page of the selected service by its type.
import { Suspense, type ComponentType, type ReactNode } from "react";
import { SystemDashboard } from "@/components/dashboard/system-dashboard";
import { ServicePageFrame } from "@/components/services/service-page-frame";
import { lazyPart } from "@/lib/lazy-part";
import type { PageEnvironment, ServiceData } from "@/types/records";

// The pages' code is fetched when a record of such a type is first opened (one file with the
// other parts drawn on demand); the frame's heading is drawn at once and the cards join it.
const onDemand = () => import("@/components/frame/on-demand");
const NodejsPage = lazyPart(() => onDemand().then((m) => m.NodejsPage)).Component;
const PythonPage = lazyPart(() => onDemand().then((m) => m.PythonPage)).Component;
const HostsPage = lazyPart(() => onDemand().then((m) => m.HostsPage)).Component;
const NginxPage = lazyPart(() => onDemand().then((m) => m.NginxPage)).Component;
const SslPage = lazyPart(() => onDemand().then((m) => m.SslPage)).Component;
const CustomServicePage = lazyPart(() => onDemand().then((m) => m.CustomServicePage)).Component;
const MongodbPage = lazyPart(() => onDemand().then((m) => m.MongodbPage)).Component;
const PostgresqlPage = lazyPart(() => onDemand().then((m) => m.PostgresqlPage)).Component;
const MysqlFamilyPage = lazyPart(() => onDemand().then((m) => m.MysqlFamilyPage)).Component;

// Quiet while the code is on its way: the frame stays, its body is empty for that moment.
function PageFrame({ serviceData, children }: { serviceData: ServiceData; children: ReactNode }) {
  return (
    <ServicePageFrame serviceData={serviceData}>
      <Suspense fallback={null}>{children}</Suspense>
    </ServicePageFrame>
  );
}

export interface ServicePageProps {
  selectedEnvironment?: PageEnvironment | undefined;
  serviceData: ServiceData;
}

type PageKind = "runtime" | "mongodb" | "mysql-family" | "postgresql" | "web" | "ssl" | "custom";

/** Which page each service type gets, and whether it is given the selected environment. */
export const SERVICE_PAGE_TABLE: Record<string, { kind: PageKind; withEnvironment: boolean }> = {
  nodejs: { kind: "runtime", withEnvironment: true },
  python: { kind: "runtime", withEnvironment: true },
  mongodb: { kind: "mongodb", withEnvironment: true },
  mariadb: { kind: "mysql-family", withEnvironment: true },
  mysql: { kind: "mysql-family", withEnvironment: true },
  postgresql: { kind: "postgresql", withEnvironment: true },
  nginx: { kind: "web", withEnvironment: true },
  host: { kind: "web", withEnvironment: true },
  ssl: { kind: "ssl", withEnvironment: true },
  custom: { kind: "custom", withEnvironment: true },
};

function RuntimePage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const Body = serviceData.type === "python" ? PythonPage : NodejsPage;
  return (
    <PageFrame serviceData={serviceData}>
      <Body selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </PageFrame>
  );
}

function WebPage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const Body = serviceData.type === "host" ? HostsPage : NginxPage;
  return (
    <PageFrame serviceData={serviceData}>
      <Body selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </PageFrame>
  );
}

function CertificatePage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  return (
    <PageFrame serviceData={serviceData}>
      <SslPage selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </PageFrame>
  );
}

function CustomPage({ serviceData }: ServicePageProps) {
  return (
    <PageFrame serviceData={serviceData}>
      <CustomServicePage serviceData={serviceData} />
    </PageFrame>
  );
}

/**
 * The server pages hold polls and forms of one record: a page of another record (or of the
 * same record in another environment) starts afresh.
 */
function ServerPage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const key = `${selectedEnvironment.id}/${serviceData.id}`;
  const props = { selectedEnvironment, serviceData };
  let body;
  if (serviceData.type === "mongodb") body = <MongodbPage key={key} {...props} />;
  else if (serviceData.type === "postgresql") body = <PostgresqlPage key={key} {...props} />;
  else if (serviceData.type === "mysql" || serviceData.type === "mariadb") {
    body = <MysqlFamilyPage key={key} engine={serviceData.type} {...props} />;
  }
  return <PageFrame serviceData={serviceData}>{body}</PageFrame>;
}

const PAGES: Record<PageKind, ComponentType<ServicePageProps>> = {
  runtime: RuntimePage,
  mongodb: ServerPage,
  "mysql-family": ServerPage,
  postgresql: ServerPage,
  web: WebPage,
  ssl: CertificatePage,
  custom: CustomPage,
};

export function ServicePage({
  selectedEnvironment,
  serviceData,
}: {
  selectedEnvironment: PageEnvironment | undefined;
  serviceData: ServiceData | undefined;
}) {
  const entry = serviceData ? SERVICE_PAGE_TABLE[serviceData.type] : undefined;
  if (!serviceData || !selectedEnvironment || !entry) return <SystemDashboard />;
  const Page = PAGES[entry.kind];
  return (
    <Page
      serviceData={serviceData}
      selectedEnvironment={entry.withEnvironment ? selectedEnvironment : undefined}
    />
  );
}
