export { PersonDetailDialog, INTERACTIONS_FILTER_EVENT, type PersonDetailDialogProps } from './PersonDetailDialog';
export { PersonProfileView } from './PersonProfileView';
export { RelationshipDialog } from './RelationshipDialog';
export { HealthGauge } from './HealthGauge';
export { healthScore, moodChips, formatDate, formatDateTime } from './detailRules';
export type { PersonProfile, ProfilePerson } from './types';
