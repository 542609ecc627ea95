// The vocabulary of projects ("事项"): their categories and statuses.
export const PROJECT_CATEGORIES = [
  '销售机会',
  '政府事务项目',
  '融资机会',
  '招聘项目',
  '合作事项',
  '咨询项目',
  '活动筹备',
  '个人目标',
] as const;

export const PROJECT_STATUSES = [
  { value: 'lead', label: '线索' },
  { value: 'active', label: '推进中' },
  { value: 'paused', label: '暂停' },
  { value: 'won', label: '已赢单' },
  { value: 'lost', label: '已失去' },
  { value: 'archived', label: '归档' },
] as const;

export function projectStatusLabel(value: string): string {
  return PROJECT_STATUSES.find((status) => status.value === value)?.label ?? value;
}
